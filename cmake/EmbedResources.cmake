# Builds the package templates of app/resources (Entourage_*) into the engine,
# so a converter run from anywhere always has them. Included from the top
# level after the engine libraries exist; also run as a script (cmake -P) at
# build time to write the generated source from the resource files.
if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: RESOURCE_DIR and OUTPUT are given on the command line.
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
  return()
endif()

set(VELQUIST_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/app/resources)
set(VELQUIST_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/EntourageResourceData.cpp)
file(GLOB VELQUIST_EMBEDDED_RESOURCES CONFIGURE_DEPENDS ${VELQUIST_RESOURCE_DIR}/Entourage_*)
add_custom_command(
  OUTPUT ${VELQUIST_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DRESOURCE_DIR=${VELQUIST_RESOURCE_DIR} -DOUTPUT=${VELQUIST_EMBEDDED_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VELQUIST_EMBEDDED_RESOURCES} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the package templates"
  VERBATIM)
target_sources(velquist_output PRIVATE ${VELQUIST_EMBEDDED_SOURCE})
