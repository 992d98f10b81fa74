#pragma once
// Everything the program asks of the operating system, in one include.

#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/hotkeys.h"
#include "platform/platform.h"
