// The PNM reader of the rowpack tool (P1 to P6 and PAM; what `rowpack
// encode` reads). The input is a whole file; the checks are in image_check.h.

#include "formats/pnm/pnm_io.h"
#include "fuzz/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rowpack_fuzz::checkImageReader<rowpack_tool::PnmReader, rowpack_tool::PnmWriter>(data, size,
                                                                                     false);
    return 0;
}
