// Install-folder lookup through the configuration map.
//
// An installer (or an administrator) keeps an install configuration file listing products with their
// folders; a Key2File key "Install" in the branch keybox of "Zentrolab/Install" names that file.
// GetPelldorInstallFolder follows the key and returns one product's folder. On first use, when the
// branch keybox is missing, it creates the keybox and the key, pointing at the default file location.
//
// Thread safety: call from one thread at a time (it may set the process environment variable).
#pragma once

#include <QString>

namespace configmap {

// The folder of `productName` (attribute `folder` of InstallFolders/Product[@name=...], the one for the
// map's default context first), variables expanded, as stored: no delimiter added or removed, no check
// that it exists. Empty when the key, the file or the product cannot be found. Exceptions of the map
// pass on to the caller.
QString GetPelldorInstallFolder(const QString& keyGroupName, const QString& productName);

// When "PelldorsMap" is not set in this process and the command line carries -PelldorsMapRoot:<folder>,
// sets the variable for this process (and the processes it starts) and returns the folder; else empty.
QString PretendAfterReboot();

// "Zentrolab/Install".
QString InstallBranch();

// Map root + "Zentrolab/Install/" + keyGroupName + "InstallationConfig.xml"; relative without a root.
QString InstallConfigFileSpec(const QString& keyGroupName);

}  // namespace configmap
