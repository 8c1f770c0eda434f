#pragma once

// The Imaris-layout entry of the reader registry: ".ims", opened by OpenHDF5.

class ReaderRegistry;

void RegisterHDF5Format(ReaderRegistry& registry);
