#pragma once

// The progress card's record belongs to the transfer engine; the model's files keep this name.
#include "transfer/FileTransferPresentation.h"
