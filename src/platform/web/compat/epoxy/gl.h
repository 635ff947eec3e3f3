// The browser's GL is WebGL2, OpenGL ES 3.0, with no loader: the renderer's
// <epoxy/gl.h> is the ES 3.0 header there. ES clears depth with a float.
#pragma once
#include <GLES3/gl3.h>

#define glClearDepth glClearDepthf
