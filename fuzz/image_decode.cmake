# The fuzz targets of the tool's PNM and PNG readers. Included by
# CMakeLists.txt here; the fuzz preset builds no tool, so the readers'
# sources are compiled in directly.
find_package(PNG QUIET)
if(NOT PNG_FOUND)
  message(STATUS "rowpack: libpng not found; fuzz targets pnm_decode and png_decode skipped")
  return()
endif()
set(tool_dir ${PROJECT_SOURCE_DIR}/tools/rowpack)
set(reader_sources ${tool_dir}/image.cpp ${tool_dir}/input_file.cpp)
rowpack_fuzz_target(NAME pnm_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pnm_decode.cpp ${tool_dir}/pnm_io.cpp ${reader_sources})
rowpack_fuzz_target(NAME png_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_png_decode.cpp ${tool_dir}/png_io.cpp ${reader_sources}
  LIBS PNG::PNG)
