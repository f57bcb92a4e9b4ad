// The extraction of one payload item to one file. Items are written byte
// for byte; the extraction never looks into one.
#pragma once

#include <string>

#include "payload.h"

// Writes the item `ResourceName` of `ResourceType` to `FileName`, replacing
// an existing file, and returns true. Raises EResNotFound (no such item),
// EKitDamaged (its size or CRC-32 is not the `Expected` one, when given;
// nothing is written then), EFCreateError (the file cannot be created) or
// EWriteError (a short write); the file is closed and the item released on
// every way out.
bool ExtractPayloadItem(const char* ResourceType, const std::string& ResourceName,
                        const std::string& FileName, const KitRecordItem* Expected = nullptr);
