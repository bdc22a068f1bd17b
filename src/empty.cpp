// Lets a library that has no sources of its own yet still be built.
