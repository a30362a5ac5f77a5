find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network WebSockets Widgets DBus Concurrent Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets DBus)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(simdjson 3 REQUIRED)

find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
add_library(CLD2::cld2 UNKNOWN IMPORTED)
set_target_properties(CLD2::cld2 PROPERTIES IMPORTED_LOCATION ${CLD2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})

if(QUENMAR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUENMAR_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FLACXX REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx)

# The desktop integration's X11, AT-SPI and PulseAudio layer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst xfixes xi xres)
pkg_check_modules(AtSpi REQUIRED IMPORTED_TARGET atspi-2 gio-2.0)
pkg_check_modules(Wayland REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner not found (Debian: libwayland-bin)")
endif()
pkg_check_modules(PulseAudio REQUIRED IMPORTED_TARGET libpulse)
# The desktop entries that voice commands open.
pkg_check_modules(GioUnix REQUIRED IMPORTED_TARGET gio-unix-2.0)

# The application's keyring: the desktop's Secret Service.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop's event sounds (the sound theme's cues).
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
