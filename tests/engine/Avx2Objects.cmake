# The engine's files compiled for a wider instruction set (the objects whose source ends in
# <SUFFIX>.cpp: Avx2 unless SUFFIX says otherwise) must define no shared function: a weak copy of an
# inline function compiled there for that set could be the one the linker keeps for the baseline
# callers, which then fault on a processor without it.
# Run as: cmake -DNM=<nm> -DOBJECTS=<objects joined by |> [-DSUFFIX=Avx512] -P Avx2Objects.cmake
if(NOT SUFFIX)
    set(SUFFIX Avx2)
endif()
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
    if(NOT object MATCHES "${SUFFIX}\\.cpp\\.o(bj)?$")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    execute_process(COMMAND "${NM}" -C --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "nm failed on ${object}")
    endif()
    string(REGEX MATCHALL "[^\n]* [Wwi] [^\n]*" shared "${symbols}")
    if(shared)
        string(REPLACE ";" "\n" shared "${shared}")
        message(FATAL_ERROR "${object} defines shared functions compiled for ${SUFFIX}:\n${shared}")
    endif()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no ${SUFFIX} objects among: ${OBJECTS}")
endif()
message(STATUS "${checked} ${SUFFIX} objects define no shared function")
