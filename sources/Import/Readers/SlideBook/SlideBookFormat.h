#pragma once

// The SlideBook entry of the reader registry: ".sld" and ".sldy", opened by Open3i.

class ReaderRegistry;

void RegisterSlideBookFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_SlideBookRank = 100;
