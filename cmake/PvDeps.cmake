# Imported targets for the libraries: cross-built ones under PV_DEPS_PREFIX for
# Windows, Debian's own packages for the host build.
if(WIN32)
  set(_lib ${PV_DEPS_PREFIX}/lib)
  set(_inc ${PV_DEPS_PREFIX}/include)
  foreach(_l ssl crypto jpeg gtest gtest_main)
    if(NOT EXISTS ${_lib}/lib${_l}.a)
      message(FATAL_ERROR "${_lib}/lib${_l}.a is missing: run scripts/setup-deps.sh")
    endif()
  endforeach()

  add_library(pv_crypto STATIC IMPORTED)
  set_target_properties(pv_crypto PROPERTIES IMPORTED_LOCATION ${_lib}/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${_inc}
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;gdi32;user32;advapi32")
  add_library(pv_ssl STATIC IMPORTED)
  set_target_properties(pv_ssl PROPERTIES IMPORTED_LOCATION ${_lib}/libssl.a
    INTERFACE_LINK_LIBRARIES pv_crypto)
  add_library(OpenSSL::SSL ALIAS pv_ssl)
  add_library(OpenSSL::Crypto ALIAS pv_crypto)

  add_library(pv_zlib STATIC IMPORTED)
  set_target_properties(pv_zlib PROPERTIES IMPORTED_LOCATION /usr/i686-w64-mingw32/lib/libz.a)
  add_library(ZLIB::ZLIB ALIAS pv_zlib)

  add_library(pv_png STATIC IMPORTED)
  set_target_properties(pv_png PROPERTIES IMPORTED_LOCATION ${_lib}/libpng16.a
    INTERFACE_INCLUDE_DIRECTORIES ${_inc} INTERFACE_LINK_LIBRARIES pv_zlib)
  add_library(PNG::PNG ALIAS pv_png)

  add_library(pv_jpeg STATIC IMPORTED)
  set_target_properties(pv_jpeg PROPERTIES IMPORTED_LOCATION ${_lib}/libjpeg.a
    INTERFACE_INCLUDE_DIRECTORIES ${_inc})
  add_library(JPEG::JPEG ALIAS pv_jpeg)

  add_library(pv_gtest STATIC IMPORTED)
  set_target_properties(pv_gtest PROPERTIES IMPORTED_LOCATION ${_lib}/libgtest.a
    INTERFACE_INCLUDE_DIRECTORIES ${_inc})
  add_library(pv_gtest_main STATIC IMPORTED)
  set_target_properties(pv_gtest_main PROPERTIES IMPORTED_LOCATION ${_lib}/libgtest_main.a
    INTERFACE_LINK_LIBRARIES pv_gtest)
  add_library(GTest::gtest ALIAS pv_gtest)
  add_library(GTest::gtest_main ALIAS pv_gtest_main)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(Threads REQUIRED)
  # GoogleTest from Debian's sources, built with the same sanitizer flags.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
