/*
 * Fits a mapping from one plane to another in stages: a normalised DLT homography, RANSAC over
 * random four-pair samples to find it robustly, and a bilinear correction grid solved by sparse
 * least squares. fit_mapping chains them: the RANSAC homography sets the grid's base, then three
 * passes alternate fitting the correction on the kept pairs and re-selecting the kept pairs by a
 * limit drawn from the median residual. Mapping::operator(), locate and fit_correction share one
 * node layout, row-major with columns + 1 nodes per row, and must agree on it.
 */
#include "calibration/fit.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <random>

namespace lumivane::calibration {

namespace {

// Every round runs; a good count does not end the search early.
constexpr int RANSAC_ROUNDS = 300;
// Hypotheses are scored on this many pairs spread over the set; the refit uses every pair.
constexpr std::size_t SCORING_PAIRS = 1500;
// The correction's smoothness against its closeness to the pairs, per pair in a cell.
constexpr double SMOOTHNESS = 0.02;
// Pairs further out than this many robust standard deviations are outliers.
constexpr double OUTLIER_SIGMAS = 4.0;
// Floor, in the `to` plane's units, on the outlier limit, so a near-exact fit does not reject
// pairs over tiny residuals.
constexpr double MIN_OUTLIER_DISTANCE = 0.75;

// Moves points to their centroid at a mean distance of √2 (Hartley), which keeps the DLT well
// conditioned.
Eigen::Matrix3d normalising(std::span<const PointPair> pairs, bool to_side) {
    // to_side picks which point of each pair is normalised; pairs must be non-empty.
    Eigen::Vector2d centre = Eigen::Vector2d::Zero();
    for (const PointPair& p : pairs)
        centre += to_side ? p.to : p.from;
    centre /= static_cast<double>(pairs.size());
    double spread = 0.0;
    for (const PointPair& p : pairs)
        spread += ((to_side ? p.to : p.from) - centre).norm();
    spread /= static_cast<double>(pairs.size());
    // Coincident points give spread 0; the scale then stays 1 instead of dividing by zero.
    const double s = spread > 0.0 ? std::sqrt(2.0) / spread : 1.0;
    Eigen::Matrix3d t;
    // p' = s · (p − centre), as a homogeneous matrix.
    t << s, 0, -s * centre.x(), 0, s, -s * centre.y(), 0, 0, 1;
    return t;
}

double residual(const Eigen::Matrix3d& h, const PointPair& p) {
    // Distance in the `to` plane after mapping `from`.
    return (apply(h, p.from) - p.to).norm();
}

// The correction grid's node index and bilinear weights at p.
struct Cell {
    int node = 0;  // top-left node
    double fx = 0.0;
    double fy = 0.0;
};

Cell locate(const Mapping& m, const Eigen::Vector2d& p) {
    // Grid coordinates; the clamps make points outside the grid take the edge's correction.
    const Eigen::Vector2d g = (p - m.origin).cwiseQuotient(m.cell_size);
    const double gx = std::clamp(g.x(), 0.0, static_cast<double>(m.columns));
    const double gy = std::clamp(g.y(), 0.0, static_cast<double>(m.rows));
    // At the far edge the last cell is chosen: gx = columns gives cx = columns − 1 and fx = 1,
    // never a node off the grid.
    const int cx = std::min(static_cast<int>(gx), m.columns - 1);
    const int cy = std::min(static_cast<int>(gy), m.rows - 1);
    return {cy * (m.columns + 1) + cx, gx - cx, gy - cy};
}

// Least squares for the grid correction of `m` through the residuals of the kept pairs, with a
// second-difference penalty that keeps it smooth and fills cells without pairs.
void fit_correction(Mapping& m, std::span<const PointPair> pairs, const std::vector<bool>& kept) {
    const int stride = m.columns + 1;
    const int nodes = stride * (m.rows + 1);
    std::vector<Eigen::Triplet<double>> terms;
    Eigen::MatrixX2d rhs = Eigen::MatrixX2d::Zero(nodes, 2);
    std::size_t used = 0;
    // Each kept pair adds the normal equations of its bilinear interpolation of the correction
    // against its residual from the homography.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!kept[i])
            continue;
        ++used;
        const Cell c = locate(m, pairs[i].from);
        const int idx[4] = {c.node, c.node + 1, c.node + stride, c.node + stride + 1};
        const double w[4] = {(1 - c.fx) * (1 - c.fy), c.fx * (1 - c.fy), (1 - c.fx) * c.fy,
                             c.fx * c.fy};
        const Eigen::Vector2d r = pairs[i].to - apply(m.homography, pairs[i].from);
        for (int a = 0; a < 4; ++a) {
            rhs.row(idx[a]) += w[a] * r.transpose();
            for (int b = 0; b < 4; ++b)
                terms.emplace_back(idx[a], idx[b], w[a] * w[b]);
        }
    }
    // The penalty weight scales with kept pairs per node, keeping the balance of data and
    // smoothness whatever the pair count; with no kept pair `used` counts as 1.
    const double lambda = SMOOTHNESS * static_cast<double>(std::max<std::size_t>(used, 1)) / nodes;
    // Adds λ·kᵀk over three neighbouring nodes of one row or column.
    auto penalise = [&](int a, int b, int c) {  // (a − 2b + c)²
        const int idx[3] = {a, b, c};
        const double k[3] = {1.0, -2.0, 1.0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                terms.emplace_back(idx[i], idx[j], lambda * k[i] * k[j]);
    };
    for (int y = 0; y <= m.rows; ++y)
        for (int x = 0; x <= m.columns; ++x) {
            const int n = y * stride + x;
            // Second differences centre only on interior nodes along each direction; edge nodes
            // enter through their neighbours' terms.
            if (x > 0 && x < m.columns)
                penalise(n - 1, n, n + 1);
            if (y > 0 && y < m.rows)
                penalise(n - stride, n, n + stride);
        }
    Eigen::SparseMatrix<double> normal(nodes, nodes);
    normal.setFromTriplets(terms.begin(), terms.end());
    // A tiny ridge keeps the system definite where the smoothness leaves a plane free.
    for (int n = 0; n < nodes; ++n)
        normal.coeffRef(n, n) += 1e-9 * lambda + 1e-12;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(normal);
    const Eigen::MatrixX2d solution = solver.solve(rhs);
    // Replaces any earlier correction, one offset per node.
    m.correction.resize(static_cast<std::size_t>(nodes));
    for (int n = 0; n < nodes; ++n)
        m.correction[static_cast<std::size_t>(n)] = solution.row(n).transpose();
}

}  // namespace

Eigen::Vector2d apply(const Eigen::Matrix3d& homography, const Eigen::Vector2d& p) {
    return (homography * p.homogeneous()).hnormalized();
}

std::optional<Eigen::Matrix3d> fit_homography(std::span<const PointPair> pairs) {
    if (pairs.size() < 4)
        return std::nullopt;
    // Each side is normalised on its own; the fit is mapped back at the end through tt⁻¹ · H · tf.
    const Eigen::Matrix3d tf = normalising(pairs, false);
    const Eigen::Matrix3d tt = normalising(pairs, true);
    Eigen::Matrix<double, 9, 9> normal = Eigen::Matrix<double, 9, 9>::Zero();
    for (const PointPair& p : pairs) {
        const Eigen::Vector3d a = tf * p.from.homogeneous();
        const Eigen::Vector2d b = apply(tt, p.to);
        Eigen::Matrix<double, 2, 9> rows;
        // The two independent rows of b × (H a) = 0; summing their outer products builds AᵀA,
        // whose smallest eigenvector is the least-squares h.
        rows << 0, 0, 0, -a.transpose(), b.y() * a.transpose(),  //
            a.transpose(), 0, 0, 0, -b.x() * a.transpose();
        normal += rows.transpose() * rows;
    }
    // Eigen's SelfAdjointEigenSolver sorts eigenvalues in increasing order, so column 0 belongs to
    // the smallest.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> eigen(normal);
    if (eigen.info() != Eigen::Success)
        return std::nullopt;
    // The null vector; a second near-zero eigenvalue means the points do not fix the homography.
    if (eigen.eigenvalues()(1) <= 1e-12 * std::max(1.0, eigen.eigenvalues()(8)))
        return std::nullopt;
    const Eigen::Matrix<double, 9, 1> v = eigen.eigenvectors().col(0);
    Eigen::Matrix3d h;
    h << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);
    h = tt.inverse() * h * tf;
    // h(2,2) near zero cannot be scaled to 1, and a near-zero determinant maps the plane onto a
    // line.
    if (!h.allFinite() || std::abs(h(2, 2)) < 1e-15 || std::abs(h.determinant()) < 1e-300)
        return std::nullopt;
    return h / h(2, 2);
}

std::optional<RobustHomography> fit_homography_robust(std::span<const PointPair> pairs,
                                                      double threshold, std::uint32_t seed) {
    if (pairs.size() < 4)
        return std::nullopt;
    // A fixed seed makes the samples, and so the fit, reproducible.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pairs.size() - 1);
    std::vector<PointPair> scoring;
    // Every stride-th pair: 4000 pairs give stride 2 and 2000 scoring pairs, 1000 give stride 1
    // and all of them.
    const std::size_t stride = std::max<std::size_t>(1, pairs.size() / SCORING_PAIRS);
    for (std::size_t i = 0; i < pairs.size(); i += stride)
        scoring.push_back(pairs[i]);
    std::optional<Eigen::Matrix3d> best;
    std::size_t best_count = 0;
    for (int round = 0; round < RANSAC_ROUNDS; ++round) {
        PointPair sample[4];
        // The four picks may repeat a pair; a sample that leaves the homography unfixed is
        // skipped.
        for (PointPair& s : sample)
            s = pairs[pick(random)];
        const auto h = fit_homography(sample);
        if (!h)
            continue;
        const auto count = static_cast<std::size_t>(
            std::count_if(scoring.begin(), scoring.end(),
                          [&](const PointPair& p) { return residual(*h, p) < threshold; }));
        // Strictly greater keeps the first of equally good hypotheses.
        if (count > best_count) {
            best_count = count;
            best = h;
        }
    }
    if (!best)
        return std::nullopt;
    // Refit on the inliers twice: the second pass catches pairs the first refit brought in.
    RobustHomography result{*best, {}};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<PointPair> inliers;
        // Flags mark the pairs within the threshold of the homography this pass starts from.
        result.inliers.assign(pairs.size(), false);
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (residual(result.homography, pairs[i]) < threshold) {
                result.inliers[i] = true;
                inliers.push_back(pairs[i]);
            }
        const auto refit = fit_homography(inliers);
        // Fewer than four inliers or a degenerate set keep the homography of the pass before.
        if (!refit)
            break;
        result.homography = *refit;
    }
    return result;
}

Eigen::Vector2d Mapping::operator()(const Eigen::Vector2d& p) const {
    // Without a fitted correction the mapping is the homography alone.
    Eigen::Vector2d q = apply(homography, p);
    if (correction.empty())
        return q;
    const Cell c = locate(*this, p);
    const auto at = [&](int n) { return correction[static_cast<std::size_t>(n)]; };
    const int s = columns + 1;
    // Bilinear blend of the four nodes around p, with the same weights fit_correction used.
    return q + (1 - c.fy) * ((1 - c.fx) * at(c.node) + c.fx * at(c.node + 1)) +
           c.fy * ((1 - c.fx) * at(c.node + s) + c.fx * at(c.node + s + 1));
}

std::optional<MappingFit> fit_mapping(std::span<const PointPair> pairs, int cells) {
    // The same floor of 16 pairs applies to the kept count at the end.
    if (pairs.size() < 16)
        return std::nullopt;
    Eigen::Vector2d low = pairs[0].from, high = pairs[0].from;
    Eigen::Vector2d to_low = pairs[0].to, to_high = pairs[0].to;
    for (const PointPair& p : pairs) {
        low = low.cwiseMin(p.from);
        high = high.cwiseMax(p.from);
        to_low = to_low.cwiseMin(p.to);
        to_high = to_high.cwiseMax(p.to);
    }
    // Loose enough for the homography to catch most of a curved surface.
    const double threshold = std::max(2.0, 0.02 * (to_high - to_low).maxCoeff());
    // A `to` extent of 1920 gives a threshold of 38.4; below 100 units the floor of 2 holds.
    const auto robust = fit_homography_robust(pairs, threshold);
    if (!robust)
        return std::nullopt;
    Mapping m;
    m.homography = robust->homography;
    // Each side at least 1, so `from` points all on one line still get a grid.
    const Eigen::Vector2d extent = (high - low).cwiseMax(Eigen::Vector2d::Ones());
    // Cell side from the longer extent: 480 × 300 with 24 cells gives cell 20, 24 columns and 15
    // rows.
    const double cell = extent.maxCoeff() / cells;
    m.columns = std::max(1, static_cast<int>(std::ceil(extent.x() / cell)));
    m.rows = std::max(1, static_cast<int>(std::ceil(extent.y() / cell)));
    m.origin = low;
    // Cell sizes are stretched so the grid ends exactly at `high`.
    m.cell_size = Eigen::Vector2d(extent.x() / m.columns, extent.y() / m.rows);

    // The first correction uses every pair, not only the RANSAC inliers.
    std::vector<bool> kept(pairs.size(), true);
    std::vector<double> residuals(pairs.size());
    for (int pass = 0; pass < 3; ++pass) {
        fit_correction(m, pairs, kept);
        for (std::size_t i = 0; i < pairs.size(); ++i)
            residuals[i] = (m(pairs[i].from) - pairs[i].to).norm();
        std::vector<double> sorted;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (kept[i])
                sorted.push_back(residuals[i]);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        // 1.4826 scales the median residual to a normal distribution's standard deviation.
        const double sigma = 1.4826 * sorted[sorted.size() / 2];
        // Median 0.3 gives σ ≈ 0.445 and limit 1.78; median 0.1 gives 0.59, so the floor 0.75
        // holds.
        const double limit = std::max(MIN_OUTLIER_DISTANCE, OUTLIER_SIGMAS * sigma);
        for (std::size_t i = 0; i < pairs.size(); ++i)
            kept[i] = residuals[i] <= limit;
    }
    // The statistics use the last pass's residuals and its kept flags, so every kept pair lies
    // within that pass's limit.
    MappingFit fit{m, 0.0, 0.0, 0};
    double sum = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (kept[i]) {
            sum += residuals[i] * residuals[i];
            fit.worst = std::max(fit.worst, residuals[i]);
            ++fit.kept;
        }
    // Too many rejections fail the whole fit.
    if (fit.kept < 16)
        return std::nullopt;
    fit.rms = std::sqrt(sum / static_cast<double>(fit.kept));
    return fit;
}

}  // namespace lumivane::calibration
