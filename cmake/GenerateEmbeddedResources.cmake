# Run as a script (cmake -DRESOURCE_DIR=... -DOUTPUT=... -P this file) by the
# rule in EmbedResources.cmake: writes OUTPUT, a C++ source with one byte
# array per RESOURCE_DIR/Entourage_* file (sorted by name) and the table
# kEntourageResources of {name, type, data, size}, ended by a null row. A
# file's name up to its first "." is its name, the rest its type.
file(GLOB resources ${RESOURCE_DIR}/Entourage_*)
list(SORT resources)
set(body "// Generated from app/resources by cmake/EmbedResources.cmake; do not edit.\n")
string(APPEND body "#include \"output/EntourageResources.h\"\n\nnamespace KorvaneMIMEEngineCommon {\n\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(resource ${resources})
  get_filename_component(fileName ${resource} NAME)
  string(FIND "${fileName}" "." dot)
  if(dot EQUAL -1)
    set(name "${fileName}")
    set(type "")
  else()
    string(SUBSTRING "${fileName}" 0 ${dot} name)
    math(EXPR typeStart "${dot} + 1")
    string(SUBSTRING "${fileName}" ${typeStart} -1 type)
  endif()
  file(READ ${resource} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One element more than the data, so an empty resource still compiles.
  string(APPEND body "const unsigned char kResource${index}[] = {${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", kResource${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\n}  // namespace\n\nconst EmbeddedResource kEntourageResources[] = {\n${entries}")
string(APPEND body "    {nullptr, nullptr, nullptr, 0},\n};\n\n}  // namespace KorvaneMIMEEngineCommon\n")
file(WRITE ${OUTPUT} "${body}")
