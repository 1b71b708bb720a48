# Installation rules: the tool, the core library with its header, and a CMake package.
