// The release of the program and its tools, as --version prints it. The package
// files (debian/changelog, the AppStream metainfo) carry the same number.
#pragma once

constexpr const char* VARNEL_VERSION = "0.1.0";
