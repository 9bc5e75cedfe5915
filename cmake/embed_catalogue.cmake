# Writes a C++ source whose builtInCatalogue() holds the catalogue file INPUT byte for byte.
# Run as: cmake -DINPUT=... -DOUTPUT=... -P this
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(source "// Generated from the catalogue file; do not edit.\n")
string(APPEND source "#include \"panel/catalogue.hpp\"\n\nnamespace pelmora::panel {\nnamespace {\n")
string(APPEND source "const char kCatalogue[] = {${bytes}'\\0'};\n}  // namespace\n\n")
string(APPEND source "std::string_view builtInCatalogue() { return {kCatalogue, ${size}}; }\n\n")
string(APPEND source "}  // namespace pelmora::panel\n")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
