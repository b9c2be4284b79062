# JUCE from the unpacked Debian sources (scripts/setup), compiled once into one static library.
