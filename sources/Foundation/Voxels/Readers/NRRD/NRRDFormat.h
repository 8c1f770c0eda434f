#pragma once

// The NRRD entry of the reader registry: ".nrrd" and ".nhdr", one file per acquisition, OpenNRRD as the
// factory (without the time flag: "list" and "vector" axes are channels). A reader whose open failed (size
// x = 0) is handed out as an empty DataProvider.

class ReaderRegistry;

void RegisterNRRDFormat(ReaderRegistry& registry);
