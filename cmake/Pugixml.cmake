# pugixml, the engine's XML document service, as the target pugixml::pugixml.
# On linux it is Debian's libpugixml-dev. The Windows build compiles Debian's
# pugixml source package, which scripts/setup-third-party fetches and unpacks into
# build/third_party/pugixml-src, into a static library of the cross build.
# The fuzz build compiles the same source when it is there, so that the
# sanitizers and the coverage feedback reach the parser too.
include_guard(GLOBAL)

set(PA_PUGIXML_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/third_party/pugixml-src"
    CACHE PATH "Unpacked pugixml source package for the Windows build")

if(NOT WIN32 AND NOT (PA_BUILD_FUZZ AND EXISTS "${PA_PUGIXML_SOURCE_DIR}/src/pugixml.cpp"))
  find_package(pugixml REQUIRED)
  if(NOT TARGET pugixml::pugixml AND TARGET pugixml)
    add_library(pugixml::pugixml ALIAS pugixml)
  endif()
  # Seen from every folder: the library test reads the documents with it.
  get_target_property(pa_pugixml_imported pugixml::pugixml IMPORTED)
  get_target_property(pa_pugixml_aliased pugixml::pugixml ALIASED_TARGET)
  if(pa_pugixml_aliased)
    set_target_properties(${pa_pugixml_aliased} PROPERTIES IMPORTED_GLOBAL TRUE)
  elseif(pa_pugixml_imported)
    set_target_properties(pugixml::pugixml PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
  return()
endif()

if(NOT EXISTS "${PA_PUGIXML_SOURCE_DIR}/src/pugixml.cpp" OR NOT EXISTS "${PA_PUGIXML_SOURCE_DIR}/src/pugixml.hpp")
  message(FATAL_ERROR
    "The pugixml source for the Windows build is missing in ${PA_PUGIXML_SOURCE_DIR}.\n"
    "Run scripts/setup (or scripts/setup-third-party) to fetch Debian's pugixml source package, then configure again.")
endif()

add_library(pa_pugixml STATIC "${PA_PUGIXML_SOURCE_DIR}/src/pugixml.cpp")
target_include_directories(pa_pugixml SYSTEM PUBLIC "${PA_PUGIXML_SOURCE_DIR}/src")
set_target_properties(pa_pugixml PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The engine uses neither XPath nor pugixml's std::string and stream
# overloads; without them the library pulls no iostreams, and with them no
# locale machinery of the C++ runtime, into the DLL.
target_compile_definitions(pa_pugixml PUBLIC PUGIXML_NO_XPATH PUGIXML_NO_STL)
target_compile_options(pa_pugixml PRIVATE -ffunction-sections -fdata-sections)
add_library(pugixml::pugixml ALIAS pa_pugixml)
