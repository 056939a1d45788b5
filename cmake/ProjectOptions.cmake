# Compiler settings shared by every target of the tree.

add_library(pa_warnings INTERFACE)
target_compile_options(pa_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
# The engine's lock table is a compiler check: which lock guards each field,
# and which locks a function needs or must not hold, are annotations
# (engine/context/thread_annotations.h) that clang's analysis proves, as an
# error. gcc has no such analysis and sees no annotations.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(pa_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

# Line tables are all that sanitizer reports and backtraces need; full debug
# information costs a quarter of the build's time. scripts/test builds so.
option(PA_LINE_TABLES_ONLY "Debug information as line tables only" OFF)
if(PA_LINE_TABLES_ONLY)
  add_compile_options(-g1)
endif()

if(PA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # The platform's own wide printf rules (%s takes a wide text in a wide
  # format) are what the code is written against; mingw's C99 replacements
  # would read %s as narrow.
  add_compile_definitions(UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=0 WIN32_LEAN_AND_MEAN NOMINMAX
                          _WIN32_WINNT=0x0601 STRSAFE_NO_DEPRECATE)
  # Deliverables ship without runtime DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(CMAKE_CROSSCOMPILING)
    set(PA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    # Every Wine program of the build reaches the build's private CUPS
    # daemon (WineSpooler.cmake), never the machine's own.
    set(PA_CUPS_FOLDER ${CMAKE_BINARY_DIR}/cups)
    set(PA_CUPS_SOCKET ${PA_CUPS_FOLDER}/cups.sock)
    set(PA_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run --cups ${PA_CUPS_SOCKET})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PA_WINE_RUN} ${PA_WINE_PREFIX})
  endif()
endif()

if(PA_BUILD_FUZZ)
  # Coverage feedback from every library the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
