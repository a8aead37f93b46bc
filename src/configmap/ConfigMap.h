// The configuration map module: keyed XML documents (PelldorXmlDoc.h), the map with its keyboxes and
// keys (PelldorsMap.h), its administration (PelldorsMapSetup.h) and the install-folder lookup
// (PelldorInstall.h).
#pragma once

#include "configmap/PelldorInstall.h"
#include "configmap/PelldorTypes.h"
#include "configmap/PelldorXmlDoc.h"
#include "configmap/PelldorsMap.h"
#include "configmap/PelldorsMapSetup.h"
#include "configmap/XPathParser.h"
