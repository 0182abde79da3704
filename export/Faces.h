#pragma once

// The finding and covering of faces (faces/) as the copy's stages name them.
#include "Cover.h"
#include "EyeBarMasker.h"
#include "FaceModel.h"

namespace exporter {

using faces::Alongside;
using faces::Between;
using faces::Cover;
using faces::CoverBounds;
using faces::Detector;
using faces::Face;
using faces::FromCascade;
using faces::FromModel;
using faces::Moved;
using faces::PaintCover;

}  // namespace exporter
