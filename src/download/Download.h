// The master-file download: what other layers use of it.
//
//   download/dmDownloadMasterFile.h  TDataModuleDownload: the three download operations with their reports
//   download/uDownloadMasterFile.h   master-file names, local folders, server paths, the entry splitter
//   download/ucHttps.h               HTTPSGetFile: one file over HTTPS, replacing its target only on success
//   download/DownloadSettings.h      base address, extra CA file and stall time-out (settings file,
//   environment)
#pragma once

#include "download/DownloadSettings.h"
#include "download/dmDownloadMasterFile.h"
#include "download/uDownloadMasterFile.h"
#include "download/ucHttps.h"
