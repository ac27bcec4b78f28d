# Every system library the program uses, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# The web-service tunnel: gSOAP's runtime with OpenSSL, and its code generator.
pkg_check_modules(GSOAPSSL REQUIRED IMPORTED_TARGET gsoapssl++)
find_program(SOAPCPP2 soapcpp2 REQUIRED)
find_package(OpenSSL REQUIRED)
# The HTTP store's transfers.
find_package(CURL REQUIRED)
if(TW_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TW_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Windows, input, clipboard and message boxes (platform).
find_package(SDL2 REQUIRED CONFIG)
# SDL's X display connection, whose loss the program outlives: XSetIOErrorExitHandler is libX11 1.7's.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11>=1.7)
# Sound: OpenAL Soft for output, libopus and libgsm for the system's sound files.
find_package(OpenAL REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
if(NOT TARGET TW::gsm)
  add_library(TW::gsm UNKNOWN IMPORTED)
  set_target_properties(TW::gsm PROPERTIES IMPORTED_LOCATION ${GSM_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${GSM_INCLUDE_DIR})
endif()
# Two-dimensional drawing into image surfaces, PNG files (graphics).
if(NOT TARGET PkgConfig::CAIRO)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
endif()
# Fonts: fontconfig finds them, FreeType reads them, Cairo draws them (platform).
pkg_check_modules(FONTS REQUIRED IMPORTED_TARGET fontconfig freetype2 cairo-ft)
