# Compiler flags shared by every target of the project.
add_library(quenmar_flags INTERFACE)
target_compile_options(quenmar_flags INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
if(QUENMAR_WERROR)
  target_compile_options(quenmar_flags INTERFACE -Werror)
endif()
target_compile_definitions(quenmar_flags INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
# Every test and benchmark program carries the debug information of the whole application;
# compressed, the two test builds fit on a small CI disk.
target_link_options(quenmar_flags INTERFACE -Wl,--compress-debug-sections=zlib)

if(QUENMAR_SANITIZE)
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(quenmar_flags INTERFACE ${sanitizers})
  target_link_options(quenmar_flags INTERFACE ${sanitizers})
endif()

# ThreadSanitizer, for the code whose work crosses threads; a build folder of its own, by hand.
if(QUENMAR_SANITIZE_THREAD)
  set(thread_sanitizer -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(quenmar_flags INTERFACE ${thread_sanitizer})
  target_link_options(quenmar_flags INTERFACE ${thread_sanitizer})
endif()

if(QUENMAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENMAR_FUZZ needs clang++ (libFuzzer)")
  endif()
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_compile_options(quenmar_flags INTERFACE ${fuzz_flags})
  target_link_options(quenmar_flags INTERFACE -fsanitize=address,undefined)
endif()

# One library per module: quenmar_module(<Name> [SOURCES ...] LIBS ... [PRIVATE_LIBS ...]); an area adds
# its files with target_sources().
function(quenmar_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC quenmar_flags ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# One GoogleTest executable per module or area, registered with CTest. QuenmarTestSupport
# provides main(), with the QCoreApplication that awaited tasks need.
function(quenmar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quenmar_flags ${ARG_LIBS} QuenmarTestSupport QuenmarTestMain GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
