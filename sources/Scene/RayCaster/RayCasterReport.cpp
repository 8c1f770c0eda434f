// The ray caster's report and the quantities derived from a site.
//
// The CSV: lines end in CR LF; columns are separated by ", " (once by "," alone, in the header for a project
// without a unit); the header and units are single bytes as in ISO 8859-1 (the squared sign B2, the micro sign
// B5), while the project name is written as stored. Numbers are written as a C++ stream writes them by default
// (six significant digits), independent of the process locale. The file is written whole or not at all.

#include <clocale>
#include <cmath>
#include <locale>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/SafeName.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Scene/RayCaster/RayCasterHost.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Capture/SaveImage.h"

namespace
{

// To cubic centimetres.
double RayCasterVolumeFactor(const std::string& unit)
{
    // Each factor is the unit's length in centimetres, cubed: a micrometre is 1e-4 cm, so its cube
    // is 1e-12 cc. Centimetres, an empty unit and an unknown name fall through to 1, so a volume
    // in them comes back unchanged.
    if (unit == "nm")
        return 1e-21;
    if (unit == VoxelUnit::k_micrometre)
        return 1e-12;
    if (unit == "mm")
        return 0.001;
    if (unit == "m")
        return 1e6;
    return 1.0;
}

// To micrometres.
double RayCasterThicknessFactor(const std::string& unit)
{
    // Lengths scale once, not cubed: 2 mm gives 2000. Here the fall-through to 1 takes in
    // micrometres as well as an empty or unknown unit, while centimetres need a branch of their
    // own.
    if (unit == "nm")
        return 0.001;
    if (unit == "mm")
        return 1000.0;
    if (unit == "cm")
        return 10000.0;
    if (unit == "m")
        return 1e6;
    return 1.0;
}

// Formats through its own stream with the classic locale, because a comma from the global locale,
// as decimal point or digit grouping, would split a CSV column. Floating-point values are rounded,
// so 1234567.0 becomes 1.23457e+06, while integers such as the total gray sum are written in full.
template <class T> std::string RayCasterNumber(T value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string RayCasterFixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    // "%f" follows the C locale's decimal point; the label always shows a full stop.
    const char point = *std::localeconv()->decimal_point;
    if (point != '.')
        for (char& c : text)
            if (c == point)
                c = '.';
    return text;
}

} // namespace

RayCaster::Derived RayCaster::Derive(const SiteRecord& site, const ProjectIO::Project& project)
{
    const std::string unit = project.GetVoxelUnit();
    const glm::vec3 v = project.GetVoxelSize();
    const glm::dvec3 dims(project.GetProjectDimensionsInUnitVoxels());
    const double d = dims.x * dims.y * dims.z;
    const double g = double(project.GetTotalGrayLevelEstimate(0));
    const double w = double(project.GetSampleWeight());
    const double r = double(project.GetGrayLevelDensityRatio());
    const double voxel = double(v.x) * double(v.y) * double(v.z) * RayCasterVolumeFactor(unit);
    const double bandVolume = voxel * site.bandVoxelCount;
    Derived derived;
    double bandMass;
    // There are two ways from gray to mass. With a density ratio, mean gray times r is a density
    // in g/cc, which the volume turns into grams; without one, the sample weight is shared out
    // over the total gray sum, w / g grams per gray unit.
    if (project.GetUseDensityRatio())
    {
        // g / d is the mean gray level of the whole volume and voxel * d its size in cc: a mean of
        // 100, r = 0.01 and 2 cc give 2 g.
        derived.sampleWeight = (g / d) * r * voxel * d;
        bandMass = (site.bandGraySum / site.bandVoxelCount) * r * bandVolume;
    }
    else
    {
        derived.sampleWeight = w;
        bandMass = (w / g) * site.bandGraySum;
    }
    derived.graySumPerArea = site.siteGraySum / double(site.crossSectionArea);
    derived.basisWeight = (derived.sampleWeight / g) * derived.graySumPerArea;
    derived.volumetricDensity = bandMass / bandVolume;
    // Thickness is brought to micrometres because 1 µm over 1 m² is exactly 1 cc, which makes the
    // quotient cc/g when the area is in m²: 50 µm at porosity 0.4 and 100 g/m² gives 50 * 0.4 /
    // 100 = 0.2.
    derived.capacity = double(site.thickness) * RayCasterThicknessFactor(unit) * double(site.porosity) / derived.basisWeight;
    return derived;
}

// Works out the r with which Derive's ratio branch gives the same masses as its weight branch. The
// band sums cancel, leaving w / (g * voxel): 2 g, a gray sum of 1000 and voxels of 0.001 cc give
// 2, and putting that back into Derive yields 1000 * 2 * 0.001 = 2 g.
double RayCaster::DensityRatio(const SiteRecord& site, const ProjectIO::Project& project)
{
    const glm::vec3 v = project.GetVoxelSize();
    const double voxel = double(v.x) * double(v.y) * double(v.z) * RayCasterVolumeFactor(project.GetVoxelUnit());
    const double g = double(project.GetTotalGrayLevelEstimate(0));
    const double w = double(project.GetSampleWeight());
    return (w / g * site.bandGraySum) / ((site.bandGraySum / site.bandVoxelCount) * voxel * site.bandVoxelCount);
}

std::string RayCaster::MakeResultsText(const ProjectIO::Project& project) const
{
    // The current measurement lives in members, so it is copied into a temporary record to go
    // through the same formulas as the stored sites. averageGray isn't filled in, as Derive
    // doesn't read it.
    SiteRecord now;
    now.thickness = m_averageThickness;
    now.porosity = m_porosity;
    now.siteGraySum = m_siteGraySum;
    now.crossSectionArea = m_crossSectionArea;
    now.bandVoxelCount = m_bandVoxelCount;
    now.bandGraySum = m_bandGraySum;
    const Derived derived = Derive(now, project);
    const std::string unit = project.GetVoxelUnit();
    // C2 B2 is the squared sign in UTF-8, unlike the single byte B2 in the CSV header, so the unit
    // strings can't be shared between the two.
    const std::string areaUnit = unit.empty() ? "g/unknown unit\xC2\xB2" : "g/m\xC2\xB2";
    const std::string capacityUnit = unit.empty() ? "unknown unit/g" : "cc/g";
    return "Average Thickness: " + RayCasterFixed(m_averageThickness) + " " + unit + "\n" +
           "Basis Weight: " + RayCasterFixed(derived.basisWeight) + " " + areaUnit + "\n" +
           "Average Porosity: " + RayCasterFixed(m_porosity) + "\n" +
           "Volumetric Density: " + RayCasterFixed(derived.volumetricDensity) + " g/cc\n" +
           "Capacity: " + RayCasterFixed(derived.capacity) + " " + capacityUnit;
}

std::string RayCaster::MakeReportCsv(const RayCasterVolume& volume) const
{
    const ProjectIO::Project& project = volume.project;
    const std::string unit = project.GetVoxelUnit();
    std::string csv;
    // Both headers must name the same fourteen columns in the order in which the rows are built
    // below, including the blank one between capacity and average gray level.
    if (unit.empty())
        csv = "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (unknown Unit), Average "
              "Porosity, Volumetric Density (g/unknown unit), Capacity (unknown unit/g), , Average Gray Level, Gray "
              "Level Sum, Cross-Sectional Area (unknown Unit),Site Gray Level / Cross-Sectional Area, Sample Weight "
              "(g), Sample Gray Level Sum";
    else
        csv = "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (" +
              (unit == VoxelUnit::k_micrometre ? std::string("\xB5m") : unit) +
              "), Average Porosity, Volumetric Density (g/cc), Capacity (cc/g), , Average Gray Level, Site Gray Level "
              "Sum, Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample "
              "Gray Level Sum";
    csv += "\r\n";
    const uint64_t g = project.GetTotalGrayLevelEstimate(0);
    // Ids are looked up in ascending order, so rows follow the site numbers whatever order m_sites
    // keeps; id 0 is written as site 1.
    for (int32_t id = 0; id < int32_t(m_sites.size()); ++id)
    {
        const auto found = m_sites.find(id);
        if (found == m_sites.end())
            continue;
        const SiteRecord& site = found->second;
        const Derived derived = Derive(site, project);
        csv += volume.name + ", " + RayCasterNumber(id + 1) + ", " + RayCasterNumber(derived.basisWeight) + ", " +
               RayCasterNumber(site.thickness) + ", " + RayCasterNumber(site.porosity) + ", " +
               RayCasterNumber(derived.volumetricDensity) + ", " + RayCasterNumber(derived.capacity) + ", , " +
               RayCasterNumber(site.averageGray) + ", " + RayCasterNumber(site.siteGraySum) + ", " +
               RayCasterNumber(site.crossSectionArea) + ", " + RayCasterNumber(derived.graySumPerArea) + ", " +
               RayCasterNumber(derived.sampleWeight) + ", " + RayCasterNumber(g) + "\r\n";
    }
    return csv;
}

std::string RayCaster::ReportBase(const std::string& projectName, const std::string& stamp)
{
    // The name is a user's: one file-name component, whatever it holds.
    std::string name = ProjectIO::ReduceToSafeName(projectName);
    if (name.empty())
        name = "project";
    return "RayCaster/" + ProjectIO::ReduceToSafeName(name + stamp);
}

bool RayCaster::WriteReportCsv(const RayCasterVolume& volume, const std::string& base) const
{
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(base + ".csv", QV::Location::Documents);
    if (path.empty())
        return false;
    boost::system::error_code error;
    // create_directories returns false when the folder already exists, so success is judged by the
    // error code alone; this overload also reports a failed creation without throwing.
    boost::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return false;
    return WriteFileAtomically(path, MakeReportCsv(volume));
}

// Starts an export and returns without waiting for the picture. The request flag is shared with
// the capture callback and the worker; it goes false once the picture was tried, or here when
// there is no project or no capture.
void RayCaster::ExportReport(VoxelProject* current)
{
    if (!current)
    {
        SetExportRequested(false);
        return;
    }
    // Once per request: the capture is armed and the CSV written on the first frame; the flag then waits for the
    // picture.
    if (m_csvWritten)
        return;
    m_csvWritten = true;
    const RayCasterVolume volume{current->GetProjectFile(), current->GetStackSize(), current->GetProjectName()};
    const std::string base = ReportBase(volume.name, QV::FileSystem::GenDateTimeSecStr());

    bool capturing = false;
    if (m_core)
    {
        std::shared_ptr<std::atomic<bool>> requested = m_exportRequested;
        capturing = m_core->GetRayCasterHost().CaptureView(glm::ivec2(1024), [requested, base](Raster raster) {
            // The picture is written on a worker; it holds the flag it clears, not the ray caster.
            TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task([requested, base, raster](std::function<void()>&) {
                // A failed write is caught on the worker so that the flag is cleared below in that
                // case too; otherwise the request would stay open.
                try
                {
                    WritePngFile(Resize(raster, glm::ivec2(1024)), base + ".png", QV::Location::Documents, false);
                }
                catch (const std::exception& failure)
                {
                    Print(2, "The report picture %s.png was not written: %s", base.c_str(), failure.what());
                }
                requested->store(false);
            }));
        });
    }
    // Without a capture the callback that clears the flag doesn't run, so it is cleared here. The
    // CSV is written either way.
    if (!capturing)
        SetExportRequested(false);

    const bool written = WriteReportCsv(volume, base);
    std::string message = "Exported CSV";
    if (!written)
    {
        const std::string folder =
            QV::FileSystem::GetAbsolutePath("RayCaster", QV::Location::Documents).string();
        message = "The CSV could not be written to " + folder;
        Print(2, "The ray caster report %s.csv could not be written", base.c_str());
    }
    ShowMessage(message, 2000);
}
