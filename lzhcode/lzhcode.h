// lzhcode: what the encoder and the decoder of the LZHUF body share, and
// nothing else: the format's constants (lzh_format.h), the adaptive Huffman
// code of literals and match lengths (symbol_tree.h) and the fixed prefix
// code of match offsets (offset_code.h). This is the module's one public
// header; the decoder (lzh/) and the packer (tools/lzhpack/) include it.
#pragma once

#include "lzh_format.h"
#include "offset_code.h"
#include "symbol_tree.h"
