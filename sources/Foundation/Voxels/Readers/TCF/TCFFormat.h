#pragma once

// The TCF entry of the reader registry: ".tcf", opened by OpenTCF.

class ReaderRegistry;

void RegisterTCFFormat(ReaderRegistry& registry);
