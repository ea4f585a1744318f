#pragma once

// A library's face as the tests name it.

#include "LibraryModel.h"

// The first face of model named name, in the packs' order; nullptr if none is.
inline const TLibraryFace *Named(const TLibraryModel &model, const QString &name)
{
    for (const TLibraryPack &pack : model.Packs()) {
        for (const TLibraryFace &face : pack.faces) {
            if (face.name == name)
                return &face;
        }
    }
    return nullptr;
}
