# Nayuki's QR Code generator for the Windows cross build. Debian ships the library only as Linux
# binaries (libqrcodegencpp-dev); here the same release is compiled from its upstream source,
# which scripts/fetch-qrcodegen-source.sh takes from Debian's source archive into the build
# folder at configure time (once; the tarball stays cached there). Nothing of it is committed.
set(BC_QRCODEGEN_DEPS ${CMAKE_BINARY_DIR}/deps)
set(BC_QRCODEGEN_SRC ${BC_QRCODEGEN_DEPS}/qrcodegen/cpp)
if(NOT EXISTS ${BC_QRCODEGEN_SRC}/qrcodegen.cpp)
  message(STATUS "Fetching the qr-code-generator source into ${BC_QRCODEGEN_DEPS}")
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-qrcodegen-source.sh ${BC_QRCODEGEN_DEPS}
    RESULT_VARIABLE bc_qrcodegen_rc)
  if(NOT bc_qrcodegen_rc EQUAL 0 OR NOT EXISTS ${BC_QRCODEGEN_SRC}/qrcodegen.cpp)
    message(FATAL_ERROR "could not fetch the qr-code-generator source (see the output above)")
  endif()
endif()
add_library(bc_qrcodegen STATIC ${BC_QRCODEGEN_SRC}/qrcodegen.cpp)
target_include_directories(bc_qrcodegen SYSTEM PUBLIC ${BC_QRCODEGEN_SRC})
# Third-party code: build it quietly.
target_compile_options(bc_qrcodegen PRIVATE -w)
