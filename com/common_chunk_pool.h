#ifndef TESSERA_COM_COMMON_CHUNK_POOL_H
#define TESSERA_COM_COMMON_CHUNK_POOL_H

#include <ace/Thread_Mutex.h>

#include <deque>

#include "com/common_exception.h"

namespace tessera_chunk_reader {

// Released output buffers of a chunk codec, handed out again last in, first out. Shared by
// every thread; only the queue is guarded. Deletes the buffers it holds when destroyed.
template <class Data>
class ChunkPool {
public:
  ChunkPool() = default;
  ~ChunkPool() {
    for (Data* data : mFree) {
      delete data;
    }
  }
  ChunkPool(ChunkPool const&) = delete;
  ChunkPool& operator=(ChunkPool const&) = delete;

  // The most recently returned buffer, or a new one.
  Data* take() {
    {
      Guard guard(*this);
      if (!mFree.empty()) {
        Data* data = mFree.back();
        mFree.pop_back();
        return data;
      }
    }
    return new Data();
  }

  void give(Data* apData) {
    Guard guard(*this);
    mFree.push_back(apData);
  }

private:
  class Guard {
  public:
    explicit Guard(ChunkPool& arPool) : mrMutex(arPool.mMutex) {
      if (mrMutex.acquire() == -1) {
        TESSERA_THROW(ThrowException, "Failed to acquire thread mutex.");
      }
    }
    ~Guard() { mrMutex.release(); }
    Guard(Guard const&) = delete;
    Guard& operator=(Guard const&) = delete;

  private:
    ACE_Thread_Mutex& mrMutex;
  };

  std::deque<Data*> mFree;
  ACE_Thread_Mutex mMutex;
};

}  // namespace tessera_chunk_reader

#endif
