/*
 * Defines the one out-of-line function lzh.h declares, raising the truncation error.
 */
#include "lzh.h"

void RaiseTruncatedBody() {
  Raise<ElzhException>(kLzhTruncated);
}
