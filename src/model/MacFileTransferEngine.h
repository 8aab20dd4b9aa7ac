#pragma once

// The engine lives in the transfer library; the model's files keep including it by this name.
#include "transfer/MacFileTransferEngine.h"
