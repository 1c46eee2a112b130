/*
 * Allocates one set of buffers for each of the `jobs` - 1 helper threads, then points every Worker
 * at its set, worker 0 at the caller's. Workers hold plain pointers, so the caller's objects must
 * outlive them.
 */
#include "extract/workers.h"

#include "extract/pictures.h"

bool WorkerBuffers::allocate(int jobs, InputBuffer& input, ImageBuffer& image, HeapBlock& file_buffer, PngCompressor& png,
                             const PictureEncoding& encoding) {
    // `jobs` must be at least 1. With 4 there are 3 helpers, and workers 1 to 3 take sets 0 to 2.
    const auto helpers = static_cast<size_t>(jobs - 1);
    inputs_ = std::vector<InputBuffer>(helpers);
    images_ = std::vector<ImageBuffer>(helpers);
    file_buffers_ = std::vector<HeapBlock>(helpers);
    compressors_ = std::vector<PngCompressor>(helpers);
    const bool png_run = encoding.format == PictureFormat::png;
    bool all = !png_run || png.allocate(encoding.png_level);
    // The call stands left of && so that an earlier refusal cannot skip it; the loop below does
    // the same.
    for (PngCompressor& compressor : compressors_) all = (!png_run || compressor.allocate(encoding.png_level)) && all;
    for (size_t i = 0; i < helpers; ++i) {
        all = inputs_[i].allocate(LARGEST_MEMBER_BYTES) && all;
        all = images_[i].allocate() && all;
        file_buffers_[i] = allocate_zeroed(PICTURE_FILE_BUF_SIZE);
        all = file_buffers_[i] != nullptr && all;
    }
    if (helpers > 0) {
        pass_start_ = allocate_zeroed(PICTURE_BYTES);
        all = pass_start_ != nullptr && all;
    }
    workers_ = std::vector<Worker>(helpers + 1);
    const auto use = [](Worker& worker, InputBuffer& in, ImageBuffer& out, uint8_t* file, PngCompressor& compressor) {
        worker.input = &in;
        worker.image = &out;
        worker.file_buffer = file;
        worker.png = &compressor;
    };
    // `file_buffer` must already hold its block, since its raw pointer is copied here.
    use(workers_[0], input, image, file_buffer.get(), png);
    for (size_t i = 0; i < helpers; ++i)
        use(workers_[i + 1], inputs_[i], images_[i], file_buffers_[i].get(), compressors_[i]);
    return all;
}
