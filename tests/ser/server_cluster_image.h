// The cluster that a GetClusterNew reply of the real TesseraServer carries.
#ifndef TESTS_SER_SERVER_CLUSTER_IMAGE_H
#define TESTS_SER_SERVER_CLUSTER_IMAGE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "com/common_cluster_util.h"
#include "loc/local_cluster_impl.h"
#include "server_client.h"

namespace server_test {

// The reply's body behind the head of a stored image (inflated size, then deflated size),
// decompressed.
inline std::unique_ptr<tessera_cluster::ClusterI> clusterOfReply(session_test::Frame const& arReply) {
  std::string image(8, '\0');
  std::uint32_t const inflate = arReply.mHeader.mInflateSize;
  std::uint32_t const deflate = static_cast<std::uint32_t>(arReply.mBody.size());
  std::memcpy(&image[0], &inflate, 4);
  std::memcpy(&image[4], &deflate, 4);
  image.append(arReply.mBody.begin(), arReply.mBody.end());
  static tessera_cluster::ClusterSupport const support;
  return std::unique_ptr<tessera_cluster::ClusterI>(local_management::ClusterImpl::decompress(support, image));
}

}  // namespace server_test

#endif
