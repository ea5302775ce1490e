#include "ColorBars.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "Checked.hpp"
#include "ColorBarsDetail.hpp"
#include "ColorBarsPlan.hpp"
#include "Random.hpp"

namespace nuvela {
namespace detail {
namespace {

// Beyond these the fault-free kernels could overflow; such (non-trackbar)
// positions take the checked path.
constexpr int32_t kMaxFastBar = 1 << 24;
constexpr int32_t kMaxFastNoise = 1 << 24;

// The per-pixel formula with every check, on the process-wide generator.
// Used for positions outside the fast bounds and for rows whose index
// overflows, so that a fault comes at exactly the pixel where the plain
// formula raises it.
void renderRowsChecked(const FramePlan& plan, const ColorBarParams& p, uint32_t* pixels, int32_t y0, int32_t y1)
{
    const int32_t width = plan.width;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t r = roundHalfEvenChecked(plan.column[0][x] + plan.row[0][y]);
            int32_t g = roundHalfEvenChecked(plan.column[1][x] + plan.row[1][y]);
            int32_t b = roundHalfEvenChecked(plan.column[2][x] + plan.row[2][y]);
            r = checkedAdd(r, random::rand(p.noiseRed));
            g = checkedAdd(g, random::rand(p.noiseGreen));
            b = checkedAdd(b, random::rand(p.noiseBlue));
            const int32_t value =
                checkedAdd(checkedAdd(checkedMul(clampChannel(r), 65536), checkedMul(clampChannel(g), 256)), clampChannel(b));
            pixels[checkedAdd(checkedMul(y, width), x)] = static_cast<uint32_t>(value);
        }
    }
}

unsigned usableCores();

// Workers that share a frame's rows with the calling thread. Created on the
// first threaded frame and kept for the life of the process, so that a
// frame costs a wake-up rather than thread starts. The rows come in chunks
// that whoever is free claims next, the calling thread included, so a
// worker that wakes late (a busy machine) takes fewer chunks or none
// instead of holding the frame up.
class RowWorkers {
public:
    explicit RowWorkers(unsigned count)
    {
        threads_.reserve(count);
        try {
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { loop(i); });
        } catch (...) {
            stop();  // the destructor does not run for a half-made object
            throw;
        }
    }

    ~RowWorkers() { stop(); }

    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs job(chunk) for chunk 0 .. chunks-1 on the calling thread and up
    // to helpers of the workers; returns when all are done. The job must not
    // throw.
    template <typename Job>
    void run(unsigned helpers, unsigned chunks, const Job& job)
    {
        bool wake;
        {
            std::lock_guard lock(mutex_);
            job_ = [](const void* j, unsigned chunk) { (*static_cast<const Job*>(j))(chunk); };
            jobData_ = &job;
            helpers_ = helpers;
            chunks_ = chunks;
            next_.store(0);
            generation_.fetch_add(1, std::memory_order_release);
            wake = sleepers_ > 0;
            spin_ = helpers + 1 < usableCores();
        }
        // Workers still spinning after the last frame see the new
        // generation themselves: no wake-up call for them.
        if (wake) wake_.notify_all();
        for (unsigned chunk; (chunk = next_.fetch_add(1)) < chunks;) job(chunk);
        // Every chunk is claimed: wait for those still running elsewhere,
        // awake at first (their last chunks end within microseconds; a
        // sleep would add a wake-up to every frame).
        if (spin_ && spinUntil([this] { return busy_.load() == 0; })) return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_.load() == 0; });
    }

private:
    // A frame loop asks for the next frame a fraction of a millisecond after
    // the last: a worker that waits this long awake takes it without the
    // wake-up, which costs about what its share of a small frame saves.
    static constexpr auto kSpin = std::chrono::microseconds(200);

    // Whether ready() came true within kSpin.
    template <typename Ready>
    static bool spinUntil(const Ready& ready)
    {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true);
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void loop(unsigned index)
    {
        uint64_t seen = 0;
        bool asked = false;
        for (;;) {
            void (*job)(const void*, unsigned);
            const void* data;
            unsigned chunks;
            // Only workers the last frame asked for wait awake, and only
            // where the caller and they leave a core free (more would take
            // the cores of the threads they wait for): the rest sleep.
            const bool spun = asked && spinUntil([&] { return stopping_.load() || generation_.load() != seen; });
            {
                std::unique_lock lock(mutex_);
                if (!spun) {
                    ++sleepers_;
                    wake_.wait(lock, [&] { return stopping_ || generation_.load() != seen; });
                    --sleepers_;
                }
                if (stopping_) return;
                seen = generation_.load();
                // Too late (every chunk claimed: the job may be gone), or
                // not asked this time.
                asked = index < helpers_ && spin_;
                if (index >= helpers_) continue;
                // Counted busy before looking at the chunks: the caller
                // may see busy_ without the lock, and must not return
                // while a worker that saw a chunk left is about to run it.
                ++busy_;
                if (next_.load() >= chunks_) {
                    if (--busy_ == 0) done_.notify_one();
                    continue;
                }
                job = job_;
                data = jobData_;
                chunks = chunks_;
            }
            for (unsigned chunk; (chunk = next_.fetch_add(1)) < chunks;) job(data, chunk);
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*job_)(const void*, unsigned) = nullptr;
    const void* jobData_ = nullptr;
    unsigned helpers_ = 0;
    unsigned chunks_ = 0;
    std::atomic<unsigned> next_{0};
    unsigned sleepers_ = 0;  // workers waiting on wake_
    bool spin_ = false;      // whether this job's threads may wait awake
    // Written under mutex_; read without it only by the spins.
    std::atomic<unsigned> busy_{0};  // workers inside the current job
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

unsigned maxThreads()
{
    static const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return count;
}

// The cores this process may run on: an affinity mask (taskset, a
// container's CPU set) narrows them below what the machine has.
unsigned usableCores()
{
    static const unsigned count = [] {
#if defined(__linux__)
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return count;
}

RowWorkers& rowWorkers()
{
    static RowWorkers workers(maxThreads() - 1);
    return workers;
}

using RowKernel = void (*)(const FramePlan&, uint32_t*, int32_t, int32_t);

RowKernel kernelFunction(Kernel kernel)
{
    return kernel == Kernel::Avx2 ? renderRowsAvx2 : renderRowsPortable;
}

}  // namespace

bool avx2Supported()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

namespace {

// Terms begin .. end-1 of a plan's storage (the three channels' columns,
// then their rows); false if one is not finite.
bool computeTerms(FramePlan& plan, const ColorBarParams& p, size_t begin, size_t end)
{
    const auto w = static_cast<size_t>(plan.width);
    const auto h = static_cast<size_t>(plan.height);
    const int32_t bars[3] = {p.barRed, p.barGreen, p.barBlue};
    const double phases[3] = {p.phaseRed, p.phaseGreen, p.phaseBlue};
    const double colDiv[3] = {13.0, 11.0, 7.0};
    const double rowDiv[3] = {7.0, 11.0, 13.0};
    bool finite = true;
    // Six runs: each channel's columns, then each channel's rows.
    for (int run = 0; run < 6; ++run) {
        const bool columns = run < 3;
        const int c = run % 3;
        const size_t first = columns ? c * w : 3 * w + c * h;
        const size_t length = columns ? w : h;
        const size_t from = std::max(begin, first), to = std::min(end, first + length);
        if (from >= to) continue;
        const double a = bars[c] / 4.0;
        const double quot = columns ? plan.width / colDiv[c] : plan.height / rowDiv[c];
        const double phase = phases[c];
        double* term = plan.storage.data() + first;
        for (auto i = static_cast<int32_t>(from - first); i < static_cast<int32_t>(to - first); ++i) {
            term[i] = columns ? a * std::cos(phase + i / quot) + a + a : a * std::cos(phase + i / quot);
            finite = finite && std::isfinite(term[i]);
        }
    }
    return finite;
}

}  // namespace

FramePlan planFrame(int32_t width, int32_t height, const ColorBarParams& p, unsigned threads)
{
    FramePlan plan;
    plan.width = width;
    plan.height = height;
    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const size_t terms = 3 * (w + h);
    plan.storage.resize(terms);

    // The cosines are most of a plan's time: a share for each thread, each
    // in this thread's rounding mode, as if this thread computed them all.
    constexpr size_t kTermsPerChunk = 512;
    const auto chunks = static_cast<unsigned>(std::min<size_t>(4 * threads, terms / kTermsPerChunk));
    bool finite = true;
    threads = std::min(threads, chunks);
    if (threads <= 1) {
        finite = computeTerms(plan, p, 0, terms);
    } else {
        const int mode = std::fegetround();
        std::atomic<bool> allFinite{true};
        rowWorkers().run(threads - 1, chunks, [&](unsigned chunk) {
            const int own = std::fegetround();
            if (own != mode) std::fesetround(mode);
            if (!computeTerms(plan, p, terms * chunk / chunks, terms * (chunk + 1) / chunks))
                allFinite.store(false, std::memory_order_relaxed);
            if (own != mode) std::fesetround(own);
        });
        finite = allFinite.load();
    }
    for (size_t c = 0; c < 3; ++c) {
        plan.column[c] = plan.storage.data() + c * w;
        plan.row[c] = plan.storage.data() + 3 * w + c * h;
    }

    const int32_t bars[3] = {p.barRed, p.barGreen, p.barBlue};
    const int32_t noise[3] = {p.noiseRed, p.noiseGreen, p.noiseBlue};
    bool bounded = true;
    for (int c = 0; c < 3; ++c) {
        bounded = bounded && bars[c] >= -kMaxFastBar && bars[c] <= kMaxFastBar && noise[c] <= kMaxFastNoise;
        if (noise[c] > 1) {
            plan.range[c] = static_cast<uint32_t>(noise[c]);
            plan.slotChannel[plan.draws++] = c;
        }
    }
    plan.faultFree = bounded && finite;

    const random::Position at = random::position();
    plan.seed = at.seed;
    plan.firstDraw = at.next;
    if (plan.faultFree) addFixedPoint(plan);
    return plan;
}

void addFixedPoint(FramePlan& plan)
{
    const auto w = static_cast<size_t>(plan.width);
    const auto h = static_cast<size_t>(plan.height);
    plan.fixedStorage.resize(3 * (w + h));
    bool fits = true;
    // Any rounding mode will do (see kFixedBits); the limit keeps NaN out too.
    auto fixed = [&fits](double term) {
        fits = fits && std::fabs(term) < kFixedTermLimit;
        // Scaling by a power of two is exact.
        return fits ? static_cast<int32_t>(std::lrint(term * (1 << kFixedBits))) : 0;
    };
    for (int c = 0; c < 3; ++c) {
        int32_t* column = plan.fixedStorage.data() + c * w;
        int32_t* row = plan.fixedStorage.data() + 3 * w + c * h;
        for (size_t x = 0; x < w; ++x) column[x] = fixed(plan.column[c][x]) + kFixedBias;
        for (size_t y = 0; y < h; ++y) row[y] = fixed(plan.row[c][y]);
        plan.fixedColumn[c] = column;
        plan.fixedRow[c] = row;

        // Counting sort of the columns by fraction bucket.
        constexpr int kBuckets = 1 << kFractionBucketBits;
        auto bucketOf = [column](size_t x) {
            return (static_cast<uint32_t>(column[x]) & ((1u << kFixedBits) - 1)) >> (kFixedBits - kFractionBucketBits);
        };
        std::vector<int32_t>& start = plan.fractionStart[c];
        start.assign(kBuckets + 1, 0);
        for (size_t x = 0; x < w; ++x) ++start[bucketOf(x) + 1];
        for (int b = 0; b < kBuckets; ++b) start[static_cast<size_t>(b) + 1] += start[static_cast<size_t>(b)];
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        plan.fractionColumns[c].resize(w);
        for (size_t x = 0; x < w; ++x) plan.fractionColumns[c][static_cast<size_t>(fill[bucketOf(x)]++)] = static_cast<int32_t>(x);
    }
    plan.fixedPoint = fits;
}

int32_t indexSafeRows(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return 0;
    // Row y is safe while y * width + (width - 1) <= INT32_MAX.
    const int64_t rows = (int64_t{INT32_MAX} - (width - 1)) / width + 1;
    return static_cast<int32_t>(std::min<int64_t>(rows, height));
}

namespace {

// Bar rounding in the portable kernel. In the default rounding mode adding
// and taking away 1.5 * 2^52 rounds half to even in two additions that the
// compiler can vectorise; in any other mode the rounding is done by hand.
template <bool kNearestMode>
inline int32_t roundBar(double v)
{
    if constexpr (kNearestMode) {
        constexpr double shifter = 0x1.8p52;
        return static_cast<int32_t>((v + shifter) - shifter);
    } else {
        return roundHalfEven(v);
    }
}

template <bool kNearestMode>
void portableRows(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    const int32_t width = plan.width;
    const int draws = plan.draws;
    uint32_t range[3] = {};
    uint32_t threshold[3] = {};
    for (int s = 0; s < draws; ++s) {
        range[s] = plan.range[plan.slotChannel[s]];
        threshold[s] = random::rejectThreshold(range[s]);
    }
    // A block's noise per channel (0 for channels that draw nothing), then
    // its pixels: two short loops instead of one with everything inside.
    int32_t noise[3][kNoiseBlock] = {};
    uint32_t raw[3 * kNoiseBlock];
    const double* const col[3] = {plan.column[0], plan.column[1], plan.column[2]};

    for (int32_t y = y0; y < y1; ++y) {
        const double row[3] = {plan.row[0][y], plan.row[1][y], plan.row[2][y]};
        uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x0 = 0; x0 < width; x0 += kNoiseBlock) {
            const int count = std::min<int32_t>(kNoiseBlock, width - x0);
            if (draws > 0) {
                const uint64_t first = plan.drawOf(x0, y);
                random::rawDraws(plan.seed, first, static_cast<uint32_t>(draws * count), raw);
                for (int p = 0; p < count; ++p) {
                    for (int s = 0; s < draws; ++s) {
                        const int i = draws * p + s;
                        const uint64_t product = uint64_t{raw[i]} * range[s];
                        noise[plan.slotChannel[s]][p] =
                            static_cast<uint32_t>(product) < threshold[s]
                                ? random::boundedDrawSlow(plan.seed, first + static_cast<uint64_t>(i), range[s], product)
                                : static_cast<int32_t>(product >> 32);
                    }
                }
            }
            const int32_t* nr = noise[0];
            const int32_t* ng = noise[1];
            const int32_t* nb = noise[2];
            for (int p = 0; p < count; ++p) {
                const int32_t x = x0 + p;
                const int32_t r = clampChannel(roundBar<kNearestMode>(col[0][x] + row[0]) + nr[p]);
                const int32_t g = clampChannel(roundBar<kNearestMode>(col[1][x] + row[1]) + ng[p]);
                const int32_t b = clampChannel(roundBar<kNearestMode>(col[2][x] + row[2]) + nb[p]);
                out[x] = static_cast<uint32_t>(r << 16 | g << 8 | b);
            }
        }
    }
}

}  // namespace

void renderRowsPortable(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    if (std::fegetround() == FE_TONEAREST)
        portableRows<true>(plan, pixels, y0, y1);
    else
        portableRows<false>(plan, pixels, y0, y1);
}

std::vector<Kernel> availableKernels()
{
    std::vector<Kernel> kernels{Kernel::Portable};
    if (avx2Supported()) kernels.push_back(Kernel::Avx2);
    return kernels;
}

const char* kernelName(Kernel kernel)
{
    return kernel == Kernel::Avx2 ? "avx2" : "portable";
}

Kernel defaultKernel()
{
    return avx2Supported() ? Kernel::Avx2 : Kernel::Portable;
}

unsigned defaultThreads(int32_t width, int32_t height)
{
    // The frame loop's rate is set by the slowest of its two sides: this
    // thread (the frame, then the library's copies) and the library's
    // display thread (upload and present). Rows on workers shorten the
    // first; one core stays for the display thread, and a frame is split
    // only into parts big enough to be worth a wake-up.
    constexpr int64_t kPixelsPerPart = 32 * 1024;
    if (width <= 0 || height <= 0) return 1;
    const int64_t bySize = std::max<int64_t>(1, int64_t{width} * height / kPixelsPerPart);
    const unsigned cores = usableCores();
    const unsigned byCores = cores > 2 ? cores - 1 : 1;
    return static_cast<unsigned>(std::clamp<int64_t>(std::min<int64_t>(bySize, byCores), 1, maxThreads()));
}

void renderColorBarsWith(Kernel kernel, unsigned threads, uint32_t* pixels, int32_t width, int32_t height,
                         const ColorBarParams& params, unsigned planThreads)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const FramePlan plan =
        planFrame(width, height, params, std::clamp(planThreads == 0 ? threads : planThreads, 1u, maxThreads()));
    if (!plan.faultFree) {
        renderRowsChecked(plan, params, pixels, 0, height);
        return;
    }

    const int32_t safeRows = indexSafeRows(width, height);
    const RowKernel rows = kernelFunction(kernel);
    threads = std::clamp(threads, 1u, maxThreads());
    // Each part gets a few rows at least; tiny frames are not worth a wake-up.
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, safeRows / 8)));
    if (threads <= 1) {
        rows(plan, pixels, 0, safeRows);
    } else {
        // A few chunks per thread, so that the threads finish together.
        const unsigned chunks = std::min<unsigned>(4 * threads, static_cast<unsigned>(safeRows));
        rowWorkers().run(threads - 1, chunks, [&](unsigned chunk) {
            const auto begin = static_cast<int32_t>(int64_t{safeRows} * chunk / chunks);
            const auto end = static_cast<int32_t>(int64_t{safeRows} * (chunk + 1) / chunks);
            rows(plan, pixels, begin, end);
        });
    }
    random::skip(static_cast<uint64_t>(plan.draws) * static_cast<uint64_t>(width) * static_cast<uint64_t>(safeRows));
    if (safeRows < height) renderRowsChecked(plan, params, pixels, safeRows, height);
}

unsigned ThreadChooser::next(int64_t pixels, unsigned offered)
{
    if (pixels != pixels_ || offered != offered_) {
        *this = ThreadChooser{};
        pixels_ = pixels;
        offered_ = offered;
    }
    ++frames_;
    if (offered_ <= 1)
        current_ = 0;
    else if (timed_[0] <= kWarmUp || timed_[1] <= kWarmUp)
        current_ = static_cast<int>(frames_ & 1);
    else {
        const int best = average_[1] < average_[0] ? 1 : 0;
        current_ = frames_ % kRetryEvery == 0 ? 1 - best : best;
    }
    return current_ == 1 ? offered_ : 1;
}

void ThreadChooser::took(double seconds)
{
    double& average = average_[current_];
    // Recent frames count most: the machine's load comes and goes.
    if (timed_[current_] == 1)
        average = seconds;
    else if (timed_[current_] > 1)
        average += (seconds - average) / 4;
    ++timed_[current_];
}

void ThreadChooser::startedAt(double seconds)
{
    if (frames_ > 0 && started_ >= 0 && seconds >= started_ && seconds - started_ <= kLongestPeriod)
        took(seconds - started_);
    started_ = seconds;
}

}  // namespace detail

void renderColorBars(uint32_t* pixels, int32_t width, int32_t height, const ColorBarParams& params)
{
    // Called from the GUI thread only, like the generator.
    static detail::ThreadChooser chooser;
    chooser.startedAt(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    const unsigned offered = detail::defaultThreads(width, height);
    const unsigned threads = chooser.next(int64_t{width} * height, offered);
    // The plan's terms are split whichever way the rows go: they are a few
    // kilobytes, so where they were written costs the loop nothing.
    detail::renderColorBarsWith(detail::defaultKernel(), threads, pixels, width, height, params, offered);
}

}  // namespace nuvela
