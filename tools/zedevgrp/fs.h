// zedevgrp's names for the tools' platform layer (platform_layer.h), which holds
// every call whose form differs between POSIX and Windows. Paths are
// std::string throughout the converter, UTF-8 on Windows (the program runs
// with UTF-8 as its code page).
#pragma once

#include "platform_layer.h"

namespace zedevgrp {

using grp::platform::DirectoryEntry;
using grp::platform::Exists;
using grp::platform::FileId;
using grp::platform::FileStamp;
using grp::platform::IdentityOf;
using grp::platform::IsDirectory;
using grp::platform::ListDirectory;
using grp::platform::MakeDirectory;
using grp::platform::MatchPattern;
using grp::platform::MemoryLimits;
using grp::platform::NativeSpelling;
using grp::platform::PathOf;
using grp::platform::PrepareStandardStreams;
using grp::platform::RemoveEmptyDirectory;
using grp::platform::StampOf;
using grp::platform::StderrIsTerminal;
using grp::platform::SystemMemoryLimits;

}  // namespace zedevgrp
