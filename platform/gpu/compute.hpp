#pragma once
// Compute kernels compiled at run time from OpenCL C 1.2 source text, through
// the ICD loader: one device and context per process, each program built once
// per process, and owners for the objects a kernel run needs.
//
// Device, context and programs may be used from any thread; a Kernel and a
// Queue belong to one thread at a time (OpenCL kernels keep their arguments).
#include <CL/cl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fv::gpu {

// An OpenCL error's name ("CL_OUT_OF_RESOURCES"); "CL error <n>" for a code
// without one.
std::string errorName(cl_int code);

class ComputeError : public std::runtime_error {
 public:
  enum class Kind {
    noDevice,    // no platform offers a device
    noKernel,    // the program has no kernel of that name
    call,        // an OpenCL call failed: what() is the error's name
    incomplete,  // a command neither completed nor gave an error
  };
  ComputeError(Kind kind, cl_int code, const std::string& what) : std::runtime_error(what), kind(kind), code(code) {}
  static ComputeError failed(cl_int code) { return ComputeError(Kind::call, code, errorName(code)); }

  Kind kind;
  cl_int code;
};

// The process's device: the first GPU of any platform, else the first device
// of another kind (a CPU driver), with one context. Made at the first call
// and kept; a failure is not kept, so a later call tries again.
class Device {
 public:
  static std::shared_ptr<Device> shared();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  cl_device_id id() const { return device_; }
  cl_context context() const { return context_; }
  // Memory the host and the device share: buffers over host memory cost no copy.
  bool isCPU() const { return cpu_; }
  const std::string& name() const { return name_; }

 private:
  Device(cl_device_id device, cl_context context, bool cpu, std::string name);
  cl_device_id device_;
  cl_context context_;
  bool cpu_;
  std::string name_;
};

// A program built from source with options, once per process for each pair;
// a failed build is not kept and its log goes to the diagnostic log.
class Program {
 public:
  static std::shared_ptr<Program> shared(const std::shared_ptr<Device>& device, std::string_view source,
                                         std::string_view options);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  cl_program handle() const { return program_; }
  const std::shared_ptr<Device>& device() const { return device_; }

 private:
  Program(std::shared_ptr<Device> device, cl_program program) : device_(std::move(device)), program_(program) {}
  std::shared_ptr<Device> device_;
  cl_program program_;
};

class Kernel {
 public:
  // Throws ComputeError noKernel when the program has no such kernel.
  Kernel(std::shared_ptr<Program> program, const char* name);
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;
  ~Kernel();

  template <class T>
  void setArg(cl_uint index, const T& value) {
    setArgBytes(index, sizeof(T), &value);
  }
  void setArgBytes(cl_uint index, std::size_t size, const void* value);

  cl_kernel handle() const { return kernel_; }
  // The device's preferred work-group width multiple and largest work-group.
  std::size_t preferredMultiple() const { return preferredMultiple_; }
  std::size_t maxWorkGroupSize() const { return maxWorkGroup_; }

 private:
  std::shared_ptr<Program> program_;
  cl_kernel kernel_ = nullptr;
  std::size_t preferredMultiple_ = 1;
  std::size_t maxWorkGroup_ = 1;
};

// A memory object. Over host memory (CL_MEM_USE_HOST_PTR) the memory must
// stay valid until the buffer is gone, and the host reaches it only through
// Queue::map while the buffer exists.
class Buffer {
 public:
  static Buffer overHost(const Device& device, void* memory, std::size_t bytes, cl_mem_flags access);
  static Buffer onDevice(const Device& device, std::size_t bytes, cl_mem_flags access);
  Buffer() = default;
  Buffer(Buffer&& other) noexcept : mem_(other.mem_), bytes_(other.bytes_) { other.mem_ = nullptr; }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  cl_mem handle() const { return mem_; }
  std::size_t bytes() const { return bytes_; }
  explicit operator bool() const { return mem_ != nullptr; }

 private:
  Buffer(cl_mem mem, std::size_t bytes) : mem_(mem), bytes_(bytes) {}
  cl_mem mem_ = nullptr;
  std::size_t bytes_ = 0;
};

// An in-order command queue of the device.
class Queue {
 public:
  explicit Queue(std::shared_ptr<Device> device);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue();

  // One kernel run over global (each rounded up to a multiple of local).
  void run(const Kernel& kernel, std::array<std::size_t, 2> global, std::array<std::size_t, 2> local);
  // Waits for everything queued; the error of a command that failed is thrown.
  void finish();
  // Waits for everything queued, whatever became of it: before memory the
  // commands use goes away on an error path.
  void drain() noexcept;
  // Makes a buffer's memory the host's until unmap (blocking).
  void* map(const Buffer& buffer, cl_map_flags flags);
  void unmap(const Buffer& buffer, void* mapped);

 private:
  std::shared_ptr<Device> device_;
  cl_command_queue queue_ = nullptr;
  cl_event last_ = nullptr;
};

}  // namespace fv::gpu
