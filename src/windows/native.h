#pragma once
// Everything the program asks of the operating system, in one include.

#include "windows/capture.h"
#include "windows/desktop.h"
#include "windows/dialogs.h"
#include "windows/displays.h"
#include "windows/hotkeys.h"
#include "windows/output_windows.h"
#include "windows/platform.h"
