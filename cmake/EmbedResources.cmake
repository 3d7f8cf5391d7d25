# The Entourage package templates (app/resources/Entourage_*) built into the
# engine's output library.
#
# The templates are resources of the application bundle and live with its
# other resources (guides, images, defaults) in app/resources/. The output
# library writes them into every Entourage package, and a converter run from
# anywhere (velquist, the tests) has no bundle to read them from, so they are
# compiled in: at build time cmake/GenerateEmbeddedResources.cmake turns each
# file into a byte array of a generated source, EntourageResourceData.cpp,
# which defines kEntourageResources (output/EntourageResources.h). Editing or
# adding a template rebuilds that source; nothing else needs to change.
set(VELQUIST_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/app/resources)
set(VELQUIST_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/EntourageResourceData.cpp)
file(GLOB VELQUIST_EMBEDDED_RESOURCES CONFIGURE_DEPENDS ${VELQUIST_RESOURCE_DIR}/Entourage_*)
set(VELQUIST_RESOURCE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateEmbeddedResources.cmake)

add_custom_command(
  OUTPUT ${VELQUIST_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DRESOURCE_DIR=${VELQUIST_RESOURCE_DIR} -DOUTPUT=${VELQUIST_EMBEDDED_SOURCE}
          -P ${VELQUIST_RESOURCE_GENERATOR}
  DEPENDS ${VELQUIST_EMBEDDED_RESOURCES} ${VELQUIST_RESOURCE_GENERATOR}
  COMMENT "Embedding the package templates"
  VERBATIM)
target_sources(velquist_output PRIVATE ${VELQUIST_EMBEDDED_SOURCE})
