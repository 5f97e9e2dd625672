#pragma once

// How a video picture fills its view: ScaleFit shows the whole picture inside the view,
// ScaleFill covers the view and crops the picture. Every reader treats 0 as fit and any other
// value as fill.
//
// Thread affinity: none (a value).

enum ZScaleType {
    ScaleFit = 0,
    ScaleFill = 1,
};
