# Expat, the engine's strict XML reader, as the target EXPAT::EXPAT. On linux
# it is Debian's libexpat1-dev. The Windows build compiles Debian's expat
# source package, which scripts/setup-third-party fetches and unpacks into
# build/third_party/expat-src, statically into the cross build, so that
# engine.dll still needs nothing but the system's DLLs. The fuzz build
# compiles the same source when it is there, so that the sanitizers and the
# coverage feedback reach the reader too.
include_guard(GLOBAL)

set(PA_EXPAT_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/third_party/expat-src/expat"
    CACHE PATH "Unpacked expat source package (its expat/ folder) for the Windows build")

if(NOT WIN32 AND NOT (PA_BUILD_FUZZ AND EXISTS "${PA_EXPAT_SOURCE_DIR}/lib/xmlparse.c"))
  find_package(EXPAT REQUIRED)
  # Seen from every folder: the tests read with it too.
  set_target_properties(EXPAT::EXPAT PROPERTIES IMPORTED_GLOBAL TRUE)
  return()
endif()

if(NOT EXISTS "${PA_EXPAT_SOURCE_DIR}/lib/xmlparse.c")
  message(FATAL_ERROR
    "The expat source for the Windows build is missing in ${PA_EXPAT_SOURCE_DIR}.\n"
    "Run scripts/setup (or scripts/setup-third-party) to fetch Debian's expat source package, then configure again.")
endif()

# Debian's build settings: 1024 bytes of context, DTD and namespace support.
# DTD support is what the billion-laughs protection settings come with; the
# engine still loads no external subset and refuses every entity declaration
# (engine/documents/xml_reader.cpp).
set(pa_expat_config "${CMAKE_CURRENT_BINARY_DIR}/pa_expat/expat_config.h")
set(pa_expat_entropy "")
if(NOT WIN32)
  # Windows takes its hash salt from rand_s; elsewhere getrandom.
  set(pa_expat_entropy "#define HAVE_GETRANDOM 1\n#define XML_DEV_URANDOM 1\n")
endif()
file(CONFIGURE OUTPUT "${pa_expat_config}" CONTENT
"/* Written by cmake/Expat.cmake. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1
#define BYTEORDER 1234
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_NS 1
#define PACKAGE \"expat\"
${pa_expat_entropy}#endif
")

add_library(pa_expat STATIC "${PA_EXPAT_SOURCE_DIR}/lib/xmlparse.c" "${PA_EXPAT_SOURCE_DIR}/lib/xmltok.c"
                            "${PA_EXPAT_SOURCE_DIR}/lib/xmlrole.c")
target_include_directories(pa_expat SYSTEM PUBLIC "${PA_EXPAT_SOURCE_DIR}/lib")
target_include_directories(pa_expat PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/pa_expat")
# XML_STATIC: the declarations are not dllimport; the library is linked in.
target_compile_definitions(pa_expat PUBLIC XML_STATIC)
set_target_properties(pa_expat PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(pa_expat PRIVATE -w -ffunction-sections -fdata-sections)
add_library(EXPAT::EXPAT ALIAS pa_expat)
