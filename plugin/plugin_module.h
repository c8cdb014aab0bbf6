// What the entry points share that is not a file request: the information
// texts and their copying, the one message box, and (on Windows) DllMain,
// all in plugin_module.cpp.
#pragma once

#include "zedevgrp_plugin.h"

namespace zedev {

// Shows the plug-in's one message box: decoding from memory is not supported.
void RefuseMemoryInput();

// Copies information text `infono` into buf exactly as strncpy (or wcsncpy)
// with the count buflen would, buflen counting characters of buf's type.
int CopyInfoText(int infono, char* buf, int buflen);
int CopyInfoText(int infono, wchar_t* buf, int buflen);

}  // namespace zedev
