#pragma once
// Robust fits of a mapping between two planes from many point pairs: a homography by RANSAC, then
// a smooth correction on a regular grid that takes up what a homography cannot (a curved surface,
// lens distortion), with outliers rejected on the way.

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivane::calibration {

struct PointPair {
    Eigen::Vector2d from;
    Eigen::Vector2d to;
};

Eigen::Vector2d apply(const Eigen::Matrix3d& homography, const Eigen::Vector2d& p);

// The homography through four pairs or the least-squares one through more (normalised DLT); none
// when the points are degenerate.
std::optional<Eigen::Matrix3d> fit_homography(std::span<const PointPair> pairs);

struct RobustHomography {
    Eigen::Matrix3d homography;
    std::vector<bool> inliers;  // per pair: within the threshold of the final fit
};

// RANSAC over four-pair samples, refitted on the inliers; none with fewer than 4 pairs or no
// non-degenerate sample. The same seed gives the same fit.
std::optional<RobustHomography> fit_homography_robust(std::span<const PointPair> pairs,
                                                      double threshold, std::uint32_t seed = 1);

// A homography followed by a bilinear correction over a grid of cells covering `origin` to
// `origin + cells × cell_size`; beyond the grid the correction of the nearest edge holds.
struct Mapping {
    Eigen::Matrix3d homography = Eigen::Matrix3d::Identity();
    Eigen::Vector2d origin = Eigen::Vector2d::Zero();
    Eigen::Vector2d cell_size = Eigen::Vector2d::Ones();
    int columns = 0;  // cells; the correction has (columns + 1) × (rows + 1) nodes
    int rows = 0;
    std::vector<Eigen::Vector2d> correction;

    Eigen::Vector2d operator()(const Eigen::Vector2d& p) const;
};

struct MappingFit {
    Mapping mapping;
    double rms = 0.0;    // over the pairs kept, in the `to` plane's units
    double worst = 0.0;  // largest residual of a kept pair
    std::size_t kept = 0;
};

// Fits a Mapping robustly: RANSAC homography, then the grid correction, refitted without the pairs
// it leaves far out. `cells` is the grid's size along the longer side of the pairs' extent.
std::optional<MappingFit> fit_mapping(std::span<const PointPair> pairs, int cells = 24);

}  // namespace lumivane::calibration
