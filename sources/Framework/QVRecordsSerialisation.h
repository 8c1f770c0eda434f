#pragma once

// The serialised form of the records of QVRecords.h: each record is its stored members, in the order that
// its Fields() lists them, each in its own form (QVSerialisation.h), with nothing between them. Writing and
// reading walk the same list, so the two directions cannot drift apart.
//
// Sizes: ColorPoint 20, Arrow 88, Box 72, Anchor 20, AngleAnchor 40, MaskStroke 84, WhiteboardStroke 36,
// DrawingNode 50 bytes; TrackingPoint 26 and TrackingTrack 30 after their int64_t map keys; the per-user
// voice buffers 86,916 (32 x (1,354 int16_t + one double), then one int32_t: no padding, unlike the
// block's in-memory image). Labels, onion-point series, the tracking graph and the mesh records vary with
// their strings and containers.

#include <concepts>
#include <tuple>
#include <type_traits>

#include "Framework/QVRecords.h"
#include "Framework/QVSerialisation.h"

namespace QVSerialisation
{

// True when R is T or const T: each Fields overload serves both directions.
template<class R, class T> concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template<RecordOf<DecoratorToolManagerRecords::Arrow> R> auto Fields(R& r)
{
    return std::tie(r.a, r.b, r.threshold_along, r.color, r.alternativeColor, r.length, r.aRadius, r.bRadius,
                    r.id);
}

template<RecordOf<DecoratorToolManagerRecords::Box> R> auto Fields(R& r)
{
    return std::tie(r.min, r.max, r.color, r.alternativeColor, r.edgeRadius, r.id);
}

template<RecordOf<CountingPointManagerRecords::ColorPoint> R> auto Fields(R& r)
{
    return std::tie(r.position, r.color, r.uniqueID);
}

template<RecordOf<LabelManagerRecords::PlacedLabelInfo> R> auto Fields(R& r)
{
    return std::tie(r.position, r.text, r.scale);
}

template<RecordOf<LabelManagerRecords::PlacedLeaderLabelInfo> R> auto Fields(R& r)
{
    return std::tie(r.version, r.position, r.text, r.scale, r.secondPosition);
}

template<RecordOf<DrawingManagerRecords::DrawingNode> R> auto Fields(R& r)
{
    return std::tie(r.position, r.normal, r.color, r.size, r.strokeId, r.command, r.brushType);
}

template<RecordOf<LineageTrackingManagerRecords::TrackingPoint> R> auto Fields(R& r)
{
    return std::tie(r.id, r.timepoint, r.position, r.version);
}

template<RecordOf<LineageTrackingManagerRecords::TrackingLink> R> auto Fields(R& r)
{
    return std::tie(r.parentId, r.childId);
}

template<RecordOf<LineageTrackingManagerRecords::TrackingTrack> R> auto Fields(R& r)
{
    return std::tie(r.id, r.firstPointId, r.color, r.version);
}

template<RecordOf<LineageTrackingManagerRecords::TrackingGraph> R> auto Fields(R& r)
{
    return std::tie(r.m_version, r.points, r.links, r.tracks);
}

template<RecordOf<LineageTrackingManagerRecords::OnionPointSeries> R> auto Fields(R& r)
{
    return std::tie(r.m_color, r.m_framePositions);
}

template<RecordOf<MeasuringToolManagerRecords::Anchor> R> auto Fields(R& r)
{
    return std::tie(r.position, r.length, r.totalLength);
}

template<RecordOf<MeasuringToolManagerRecords::AngleAnchor> R> auto Fields(R& r)
{
    return std::tie(r.position, r.ref1, r.ref2, r.angle);
}

template<RecordOf<MaskStroke> R> auto Fields(R& r)
{
    return std::tie(r.center, r.radius, r.flags, r.inverseRotation);
}

template<RecordOf<WhiteboardStroke> R> auto Fields(R& r)
{
    return std::tie(r.point1, r.point2, r.color, r.radius);
}

template<RecordOf<WorldStateUserAudioBlock::UserAudio> R> auto Fields(R& r)
{
    return std::tie(r.samples, r.time);
}

template<RecordOf<WorldStateUserAudioBlock> R> auto Fields(R& r)
{
    return std::tie(r.users, r.trailer);
}

template<RecordOf<MeshGeometryRecord> R> auto Fields(R& r)
{
    return std::tie(r.vertexBlock, r.uncompressedVertexSize, r.floatsPerVertex, r.indexBlock,
                    r.uncompressedIndexSize, r.bytesPerIndex, r.boundsMin, r.boundsMax);
}

template<RecordOf<MeshMaterialRecord> R> auto Fields(R& r)
{
    return std::tie(r.type, r.width, r.height, r.depth, r.imageBlock, r.vectors);
}

template<class R> concept StoredRecord = requires(R& r) { Fields(r); };

template<StoredRecord R> void Write(Stream& stream, const R& record)
{
    std::apply([&stream](const auto&... field) { (Write(stream, field), ...); }, Fields(record));
}

// Fields are read in place, in order; on failure the ones before the failing field keep their new values.
template<StoredRecord R> void Read(Stream& stream, R& record)
{
    std::apply([&stream](auto&... field) { (Read(stream, field), ...); }, Fields(record));
}

template<StoredRecord R> struct EncodedSize<R>
{
private:
    template<class... Field> static constexpr size_t Sum(std::tuple<Field&...>*)
    {
        return (EncodedSize<std::remove_const_t<Field>>::k_min + ... + 0);
    }

public:
    static constexpr size_t k_min = Sum(static_cast<decltype(Fields(std::declval<R&>()))*>(nullptr));
};

} // namespace QVSerialisation
