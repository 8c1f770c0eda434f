#pragma once

// The DICOM entry of the reader registry: ".dcm", names without extension and (when the caller assumes
// DICOM) any ending no other format claims; the element parser as the probe; the folder's files of the
// reference's study and series in image-number order; OpenDICOMs as the factory.

#include <optional>
#include <string>
#include <vector>

class ReaderRegistry;

void RegisterDICOMFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
// When the caller assumes DICOM, DICOM claims every name the formats before it leave, so the formats after it
// (".vsi", ".nd2", ...) lose their names to it then; without that assumption each keeps its own.
inline constexpr int k_DICOMRank = 50;

// True when the element parser accepts the file.
bool LooksLikeDICOM(const std::string& path);

// The names (in `folder`) of the files of the reference's study and series: by ascending image number (of two
// files with one image number the later-listed stays), or in listing order when the reference carries no
// image number. nullopt when the reference does not parse.
std::optional<std::vector<std::string>> OrderDICOMFiles(const std::string& referencePath, const std::string& folder,
                                                        const std::vector<std::string>& names);
