#pragma once
// Everything of the host SDK a plug-in builds on, but for the identifier
// lookup of S3DXAIEngineSlots.h, which only the unit that implements
// RegisterCallback includes.

#include "S3DXMacros.h"
#include "S3DXAIVariable.h"
#include "S3DXAIPackage.h"
#include "S3DXAIEngineAPI.h"
#include "S3DXAIEnginePackages.h"
#include "S3DXPlugin.h"
