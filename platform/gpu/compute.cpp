/*
 * Wraps the OpenCL C API in owners that throw ComputeError when a call fails. Device::shared picks
 * and caches one device with its context, and Program::shared builds and caches programs keyed by
 * source and options. Kernel, Buffer and Queue hold the objects one run needs and release them in
 * their destructors. A kernel keeps its program alive, and a program or queue keeps its device and
 * context alive. A run goes device, program, kernel, buffers, setArg, Queue::run, then finish, or
 * drain before host memory the commands use goes away. Creating a device, program, kernel or queue
 * holds a KeptSignalDispositions for that scope.
 */
#include "compute.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/runtime/signal_dispositions.hpp"

namespace fv::gpu {

std::string errorName(cl_int code) {
  switch (code) {
#define FV_CL_ERROR(name) \
  case name:              \
    return #name;
    // Each line expands to a case that returns the constant's own spelling, so the text always
    // matches the header's name.
    FV_CL_ERROR(CL_DEVICE_NOT_FOUND)
    FV_CL_ERROR(CL_DEVICE_NOT_AVAILABLE)
    FV_CL_ERROR(CL_COMPILER_NOT_AVAILABLE)
    FV_CL_ERROR(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    FV_CL_ERROR(CL_OUT_OF_RESOURCES)
    FV_CL_ERROR(CL_OUT_OF_HOST_MEMORY)
    FV_CL_ERROR(CL_PROFILING_INFO_NOT_AVAILABLE)
    FV_CL_ERROR(CL_MEM_COPY_OVERLAP)
    FV_CL_ERROR(CL_IMAGE_FORMAT_MISMATCH)
    FV_CL_ERROR(CL_IMAGE_FORMAT_NOT_SUPPORTED)
    FV_CL_ERROR(CL_BUILD_PROGRAM_FAILURE)
    FV_CL_ERROR(CL_MAP_FAILURE)
    FV_CL_ERROR(CL_MISALIGNED_SUB_BUFFER_OFFSET)
    FV_CL_ERROR(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
    FV_CL_ERROR(CL_COMPILE_PROGRAM_FAILURE)
    FV_CL_ERROR(CL_LINKER_NOT_AVAILABLE)
    FV_CL_ERROR(CL_LINK_PROGRAM_FAILURE)
    FV_CL_ERROR(CL_DEVICE_PARTITION_FAILED)
    FV_CL_ERROR(CL_KERNEL_ARG_INFO_NOT_AVAILABLE)
    FV_CL_ERROR(CL_INVALID_VALUE)
    FV_CL_ERROR(CL_INVALID_DEVICE_TYPE)
    FV_CL_ERROR(CL_INVALID_PLATFORM)
    FV_CL_ERROR(CL_INVALID_DEVICE)
    FV_CL_ERROR(CL_INVALID_CONTEXT)
    FV_CL_ERROR(CL_INVALID_QUEUE_PROPERTIES)
    FV_CL_ERROR(CL_INVALID_COMMAND_QUEUE)
    FV_CL_ERROR(CL_INVALID_HOST_PTR)
    FV_CL_ERROR(CL_INVALID_MEM_OBJECT)
    FV_CL_ERROR(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
    FV_CL_ERROR(CL_INVALID_IMAGE_SIZE)
    FV_CL_ERROR(CL_INVALID_SAMPLER)
    FV_CL_ERROR(CL_INVALID_BINARY)
    FV_CL_ERROR(CL_INVALID_BUILD_OPTIONS)
    FV_CL_ERROR(CL_INVALID_PROGRAM)
    FV_CL_ERROR(CL_INVALID_PROGRAM_EXECUTABLE)
    FV_CL_ERROR(CL_INVALID_KERNEL_NAME)
    FV_CL_ERROR(CL_INVALID_KERNEL_DEFINITION)
    FV_CL_ERROR(CL_INVALID_KERNEL)
    FV_CL_ERROR(CL_INVALID_ARG_INDEX)
    FV_CL_ERROR(CL_INVALID_ARG_VALUE)
    FV_CL_ERROR(CL_INVALID_ARG_SIZE)
    FV_CL_ERROR(CL_INVALID_KERNEL_ARGS)
    FV_CL_ERROR(CL_INVALID_WORK_DIMENSION)
    FV_CL_ERROR(CL_INVALID_WORK_GROUP_SIZE)
    FV_CL_ERROR(CL_INVALID_WORK_ITEM_SIZE)
    FV_CL_ERROR(CL_INVALID_GLOBAL_OFFSET)
    FV_CL_ERROR(CL_INVALID_EVENT_WAIT_LIST)
    FV_CL_ERROR(CL_INVALID_EVENT)
    FV_CL_ERROR(CL_INVALID_OPERATION)
    FV_CL_ERROR(CL_INVALID_GL_OBJECT)
    FV_CL_ERROR(CL_INVALID_BUFFER_SIZE)
    FV_CL_ERROR(CL_INVALID_MIP_LEVEL)
    FV_CL_ERROR(CL_INVALID_GLOBAL_WORK_SIZE)
    FV_CL_ERROR(CL_INVALID_PROPERTY)
    FV_CL_ERROR(CL_INVALID_IMAGE_DESCRIPTOR)
    FV_CL_ERROR(CL_INVALID_COMPILER_OPTIONS)
    FV_CL_ERROR(CL_INVALID_LINKER_OPTIONS)
    FV_CL_ERROR(CL_INVALID_DEVICE_PARTITION_COUNT)
#undef FV_CL_ERROR
    case -1001:  // the ICD loader's CL_PLATFORM_NOT_FOUND_KHR
      return "CL_PLATFORM_NOT_FOUND_KHR";
    default:
      // Any unlisted code, CL_SUCCESS included, gives its number, so 0 gives "CL error 0".
      return "CL error " + std::to_string(code);
  }
}

namespace {

// Every failing call becomes a Kind::call error whose what() is the code's name.
void check(cl_int status) {
  if (status != CL_SUCCESS) throw ComputeError::failed(status);
}

std::string deviceText(cl_device_id device, cl_device_info what) {
  std::size_t size = 0;
  // Two calls: the first asks only for the size, the second fills the text. Any failure or a zero
  // size gives an empty string rather than throwing.
  if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
  std::string text(size, '\0');
  // The reported size counts the terminating NUL, so a name of "GPU" comes back as size 4 and is
  // trimmed to 3 characters.
  if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Process-wide and never destroyed: a preparation thread may still use them
// while the process exits.
std::mutex& deviceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

// ---- device -----------------------------------------------------------------

Device::Device(cl_device_id device, cl_context context, bool cpu, std::string name)
    : device_(device), context_(context), cpu_(cpu), name_(std::move(name)) {}

Device::~Device() { clReleaseContext(context_); }

std::shared_ptr<Device> Device::shared() {
  // An empty pointer means no call has succeeded yet. A throw leaves it empty, which is what lets
  // a later call try again.
  static auto* kept = new std::shared_ptr<Device>;
  std::lock_guard lock(deviceLock());
  // The lock is held through the whole search, so concurrent first callers get the same Device and
  // the drivers are started once.
  if (*kept) return *kept;
  // Listing the devices loads and starts the drivers, whose compilers take
  // signals over.
  KeptSignalDispositions signals;

  cl_uint count = 0;
  const cl_int listed = clGetPlatformIDs(0, nullptr, &count);
  // Succeeding with zero platforms also lands here, and the log then reads "no platform (CL error
  // 0)".
  if (listed != CL_SUCCESS || count == 0) {
    log::warning("OpenCL: no platform (" + errorName(listed) + ")");
    throw ComputeError(ComputeError::Kind::noDevice, listed, "no OpenCL platform");
  }
  std::vector<cl_platform_id> platforms(count);
  check(clGetPlatformIDs(count, platforms.data(), nullptr));

  // Asks each platform for a single device of the type. The first platform that has one wins, so
  // platform order decides ties.
  auto first = [&](cl_device_type type) -> cl_device_id {
    for (cl_platform_id platform : platforms) {
      cl_device_id device = nullptr;
      cl_uint found = 0;
      if (clGetDeviceIDs(platform, type, 1, &device, &found) == CL_SUCCESS && found > 0) return device;
    }
    return nullptr;
  };
  cl_device_id device = first(CL_DEVICE_TYPE_GPU);
  // CL_DEVICE_TYPE_ALL would also match GPUs, but none were found, so this yields a CPU or other
  // device.
  if (!device) device = first(CL_DEVICE_TYPE_ALL);
  if (!device) {
    log::warning("OpenCL: no device on " + std::to_string(count) + " platform(s)");
    throw ComputeError(ComputeError::Kind::noDevice, CL_DEVICE_NOT_FOUND, "no OpenCL device");
  }
  cl_device_type type = 0;
  // The type only feeds isCPU, which tells callers buffers over host memory need no copy.
  check(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr));
  cl_int status = CL_SUCCESS;
  // A context over just this one device. On failure nothing has been created that needs releasing.
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  if (!context || status != CL_SUCCESS) {
    log::warning("OpenCL: no context (" + errorName(status) + ")");
    throw ComputeError(ComputeError::Kind::noDevice, status, "no OpenCL context");
  }
  const std::string name = deviceText(device, CL_DEVICE_NAME);
  // The name may be empty when the driver does not report it. The Device constructor is private,
  // hence new, and the Device releases the context when the last owner goes.
  log::info("OpenCL device: " + name + " (" + deviceText(device, CL_DEVICE_VERSION) + ")");
  *kept = std::shared_ptr<Device>(new Device(device, context, (type & CL_DEVICE_TYPE_CPU) != 0, name));
  return *kept;
}

// ---- program ----------------------------------------------------------------

Program::~Program() { clReleaseProgram(program_); }

// Builds are serialized across all programs, not just equal ones, because one lock covers the
// whole cache.
std::shared_ptr<Program> Program::shared(const std::shared_ptr<Device>& device, std::string_view source,
                                         std::string_view options) {
  using Key = std::pair<std::string, std::string>;
  // Entries are never removed, so each distinct source and options pair stays built until exit.
  static auto* built = new std::map<Key, std::shared_ptr<Program>>;
  static auto* lock = new std::mutex;
  // Held through the build: a second caller waits for the first one's program.
  std::lock_guard guard(*lock);
  // The key leaves the device out: a cached program comes back with whichever device built it.
  Key key{std::string(source), std::string(options)};
  if (auto it = built->find(key); it != built->end()) return it->second;
  KeptSignalDispositions signals;

  // The pointer is into the key's own copy of the source, alive through the build. Passing the
  // length means the text need not end in NUL.
  const char* text = key.first.data();
  const std::size_t length = key.first.size();
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(device->context(), 1, &text, &length, &status);
  if (!program || status != CL_SUCCESS) throw ComputeError::failed(status);
  const cl_device_id id = device->id();
  status = clBuildProgram(program, 1, &id, key.second.c_str(), nullptr, nullptr);
  if (status != CL_SUCCESS) {
    std::size_t size = 0;
    std::string buildLog;
    // Same two-call size pattern as deviceText. An unreadable log just leaves buildLog empty.
    if (clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS && size > 0) {
      buildLog.resize(size);
      clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, size, buildLog.data(), nullptr);
    }
    // Released before throwing and not cached, so a later call with the same pair builds again.
    clReleaseProgram(program);
    log::warning("OpenCL build failed (" + errorName(status) + "):\n" + buildLog);
    throw ComputeError::failed(status);
  }
  auto made = std::shared_ptr<Program>(new Program(device, program));
  // Cached only after a successful build, under the same lock that guarded the lookup.
  built->emplace(std::move(key), made);
  return made;
}

// ---- kernel -----------------------------------------------------------------

Kernel::Kernel(std::shared_ptr<Program> program, const char* name) : program_(std::move(program)) {
  KeptSignalDispositions signals;
  cl_int status = CL_SUCCESS;
  kernel_ = clCreateKernel(program_->handle(), name, &status);
  // Only a missing name maps to Kind::noKernel; every other failure is Kind::call.
  if (status == CL_INVALID_KERNEL_NAME)
    throw ComputeError(ComputeError::Kind::noKernel, status, std::string("no kernel named ") + name);
  if (!kernel_ || status != CL_SUCCESS) throw ComputeError::failed(status);
  const cl_device_id device = program_->device()->id();
  // The return values are not checked; both fields keep their default of 1 unless the queries
  // write them.
  clGetKernelWorkGroupInfo(kernel_, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof preferredMultiple_,
                           &preferredMultiple_, nullptr);
  clGetKernelWorkGroupInfo(kernel_, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof maxWorkGroup_, &maxWorkGroup_, nullptr);
  // Keeps both at least 1 even when the driver reports zero.
  if (preferredMultiple_ == 0) preferredMultiple_ = 1;
  if (maxWorkGroup_ == 0) maxWorkGroup_ = 1;
}

Kernel::~Kernel() {
  // Null only for a Kernel whose handle was never set.
  if (kernel_) clReleaseKernel(kernel_);
}

// setArg passes sizeof(T) and the value's address, so a cl_mem handle is passed by address, as
// clSetKernelArg expects for memory objects.
void Kernel::setArgBytes(cl_uint index, std::size_t size, const void* value) {
  check(clSetKernelArg(kernel_, index, size, value));
}

// ---- buffers ----------------------------------------------------------------

Buffer Buffer::overHost(const Device& device, void* memory, std::size_t bytes, cl_mem_flags access) {
  cl_int status = CL_SUCCESS;
  // CL_MEM_USE_HOST_PTR is added to the caller's access flags, which makes the caller's memory the
  // buffer's storage.
  cl_mem mem = clCreateBuffer(device.context(), access | CL_MEM_USE_HOST_PTR, bytes, memory, &status);
  if (!mem || status != CL_SUCCESS) throw ComputeError::failed(status);
  return Buffer(mem, bytes);
}

Buffer Buffer::onDevice(const Device& device, std::size_t bytes, cl_mem_flags access) {
  cl_int status = CL_SUCCESS;
  // No host pointer, so the flags must not ask for one.
  cl_mem mem = clCreateBuffer(device.context(), access, bytes, nullptr, &status);
  if (!mem || status != CL_SUCCESS) throw ComputeError::failed(status);
  return Buffer(mem, bytes);
}

// Releases this buffer's object before taking the other's. The self check keeps a self-move from
// releasing the object it is about to keep.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (mem_) clReleaseMemObject(mem_);
    mem_ = std::exchange(other.mem_, nullptr);
    // The source keeps its byte count but no object, so it tests false.
    bytes_ = other.bytes_;
  }
  return *this;
}

Buffer::~Buffer() {
  if (mem_) clReleaseMemObject(mem_);
}

// ---- queue ------------------------------------------------------------------

Queue::Queue(std::shared_ptr<Device> device) : device_(std::move(device)) {
  KeptSignalDispositions signals;
  cl_int status = CL_SUCCESS;
  // Properties 0: an in-order queue, so commands run in the order they were enqueued.
  queue_ = clCreateCommandQueue(device_->context(), device_->id(), 0, &status);
  if (!queue_ || status != CL_SUCCESS) throw ComputeError::failed(status);
}

Queue::~Queue() {
  if (last_) clReleaseEvent(last_);
  // Waits for all queued commands before the queue is released; the wait's result is not checked
  // here.
  clFinish(queue_);
  clReleaseCommandQueue(queue_);
}

void Queue::run(const Kernel& kernel, std::array<std::size_t, 2> global, std::array<std::size_t, 2> local) {
  // Rounds each dimension up to a multiple of local: global 100 with local 8 gives (100 + 7) / 8 *
  // 8 = 104, while 64 with 8 stays 64.
  for (int i = 0; i < 2; ++i) global[i] = (global[i] + local[i] - 1) / local[i] * local[i];
  cl_event event = nullptr;
  check(clEnqueueNDRangeKernel(queue_, kernel.handle(), 2, nullptr, global.data(), local.data(), 0, nullptr, &event));
  // Only the newest run's event is kept, so finish reports the state of the last kernel run alone.
  if (last_) clReleaseEvent(last_);
  last_ = event;
}

void Queue::finish() {
  // A failing wait throws at once, leaving last_ held for the next finish or the destructor.
  check(clFinish(queue_));
  if (!last_) return;
  cl_int state = CL_COMPLETE;
  // state starts as CL_COMPLETE, so it is read only when the query succeeds. The event is released
  // before any throw below, so none leaks.
  const cl_int asked = clGetEventInfo(last_, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr);
  clReleaseEvent(last_);
  last_ = nullptr;
  // A failed status query throws only after the event is gone.
  check(asked);
  // A negative state is the error the command ended with.
  if (state < 0) throw ComputeError::failed(state);
  if (state != CL_COMPLETE) throw ComputeError(ComputeError::Kind::incomplete, state, "command not completed");
}

void Queue::drain() noexcept {
  // Never throws, so it can run on an error path; it leaves last_ alone.
  if (const cl_int status = clFinish(queue_); status != CL_SUCCESS)
    log::warning("OpenCL: waiting for the queue failed (" + errorName(status) + ")");
}

void* Queue::map(const Buffer& buffer, cl_map_flags flags) {
  cl_int status = CL_SUCCESS;
  // Blocking, over the whole buffer from offset 0, so the returned memory is ready when this
  // returns.
  void* mapped = clEnqueueMapBuffer(queue_, buffer.handle(), CL_TRUE, flags, 0, buffer.bytes(), 0, nullptr, nullptr, &status);
  if (!mapped || status != CL_SUCCESS) throw ComputeError::failed(status);
  return mapped;
}

void Queue::unmap(const Buffer& buffer, void* mapped) {
  // The unmap is only enqueued. The in-order queue makes later commands see the host's writes.
  check(clEnqueueUnmapMemObject(queue_, buffer.handle(), mapped, 0, nullptr, nullptr));
}

}  // namespace fv::gpu
