#pragma once

// The generator's writers of pack files, in the formats the importer reads.

#include "Catalogue.h"
#include "Faces.h"

#include <QString>

#include <vector>

// The two pack formats of resources/FORMATS.md: .cfc written byte by byte,
// .eip as a compound file through libgsf.
void WriteCfc(const QString &path, const TPackDesign &pack, const std::vector<TDrawnFace> &faces);
void WriteEip(const QString &path, const TPackDesign &pack, const std::vector<TDrawnFace> &faces);
