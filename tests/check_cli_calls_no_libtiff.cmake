# Fails if a source of the tool's command line (DIR, tools/rowpack/cli)
# includes libtiff or calls it: what cli needs of a TIFF, formats/tiff gives.
file(GLOB sources ${DIR}/*.cpp ${DIR}/*.h)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "tiffio\\.h|[^A-Za-z_]TIFF[A-Z][A-Za-z0-9]*[ ]*\\(")
  foreach(line IN LISTS lines)
    message(SEND_ERROR "${source}: ${line}")
  endforeach()
endforeach()
