# The fuzz target of the tool's TIFF decode path. Included by CMakeLists.txt
# here; the fuzz preset builds no tool, so the reader's sources are compiled
# in directly.
find_package(TIFF 4.5 QUIET)
if(NOT TIFF_FOUND)
  message(STATUS "rowpack: libtiff 4.5 or later not found; fuzz target tiff_decode skipped")
else()
  set(tool_dir ${PROJECT_SOURCE_DIR}/tools/rowpack)
  rowpack_fuzz_target(NAME tiff_decode
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tiff_decode.cpp
            ${tool_dir}/image.cpp
            ${tool_dir}/input_file.cpp
            ${tool_dir}/runs.cpp
            ${tool_dir}/spool.cpp
            ${tool_dir}/tiff_file.cpp
            ${tool_dir}/tiff_reader.cpp
    LIBS TIFF::TIFF)
endif()
