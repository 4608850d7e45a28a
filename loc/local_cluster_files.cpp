/*
 * Stores clusters as compressed images in the head folder and finds them again there or in the
 * tail folder. A save compresses the cluster, lets ImageMark append a mark that ties the image to
 * a change-set record, and replaces the data file by way of a temporary name; a load picks the
 * file, checks and strips the mark, and decompresses the rest. Beside the image, a small index
 * file per cluster holds its latest record. An image brought in by a load gets a file of its own,
 * from which the data file is made as long as no index file exists.
 */
#include "loc/local_cluster_files.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_set_aside.h"
#include "loc/local_assert.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::Logger;

std::string const ClusterFileNames::DATA_PREFIX = "ClusterData.";
std::string const ClusterFileNames::INDEX_PREFIX = "ClusterIndex.";
std::string const ClusterFileNames::DELETED_PREFIX = "ClusterDeleted.";
// Neither this prefix nor the loaded one starts with DATA_PREFIX. getClusters lists by prefix, so
// a temporary or loaded image is not taken for a data file; a new prefix has to keep to this.
std::string const ClusterFileNames::NEW_DATA_PREFIX = "NewClusterData.";
std::string const ClusterFileNames::LOADED_PREFIX = "LoadedClusterData.";

namespace {

// parseCode reads the code back from right behind the prefix, so nothing may be put between the
// two.
std::string sName(std::string const& arFolder, std::string const& arPrefix, ClusterCode const& arCode) {
  std::ostringstream name;
  name << arFolder << File::SEPARATOR << arPrefix << arCode << Constants::TESSERA_SUFFIX;
  return name.str();
}

// Reads the whole file; false when it cannot be opened or read completely.
bool sReadFile(std::string const& arName, std::int64_t aSize, std::string& arBytes) {
  std::ifstream in(arName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  // aSize must be above 0, which loadClusterImage checks before the call. A file that has become
  // shorter since its size was taken fails the read and gives false.
  arBytes.resize(std::size_t(aSize));
  return static_cast<bool>(in.read(&arBytes[0], aSize));
}

// A 64-bit FNV-1a hash over the image and then the record, so that a mark with a changed record
// fails the check just as a changed image does.
std::uint64_t sCheck(char const* apBytes, std::size_t aSize, std::int64_t aRecord) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](unsigned char aByte) {
    hash ^= aByte;
    hash *= 0x100000001b3ull;
  };
  for (std::size_t i = 0; i < aSize; ++i) mix(static_cast<unsigned char>(apBytes[i]));
  // Takes the record from its lowest byte up: 0x0102 is mixed in as 0x02, 0x01 and six zero bytes.
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(std::uint64_t(aRecord) >> (8 * i)));
  return hash;
}

// A loaded image is written under this name before it is renamed to its loaded name.
std::string const sNewLoadedPrefix = "NewLoadedClusterData.";

// Eight characters without a terminating zero, so it has to be compared and appended by length,
// not as a string.
char const sImageTag[8] = {'T', 's', 'I', 'm', 'a', 'g', 'e', '1'};

bool sParseCode(std::string const& arName, ClusterCode& arCode) {
  return UpdateStore::parseCode(arName, ClusterFileNames::DATA_PREFIX, arCode);
}

}  // namespace

std::string ClusterFileNames::getDataFile(ClusterCode const& arCode, bool aTail) {
  return sName(aTail ? Constants::CLUSTER_FOLDER_TAIL : Constants::CLUSTER_FOLDER_HEAD, DATA_PREFIX, arCode);
}

std::string ClusterFileNames::getIndexFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, INDEX_PREFIX, arCode);
}

std::string ClusterFileNames::getDeletedFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, DELETED_PREFIX, arCode);
}

std::string ClusterFileNames::getLoadedFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, LOADED_PREFIX, arCode);
}

std::string ClusterFileNames::getNewDataFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, NEW_DATA_PREFIX, arCode);
}

// Appends 24 bytes: the tag at 0, the record at 8 and the check at 16, in the machine's byte
// order. strip and readMarkedRecord read at these offsets, so the three must change together. The
// check is taken before the first append because it covers the bare image.
void ImageMark::append(std::string& arImage, std::int64_t aRecord) {
  std::uint64_t const check = sCheck(arImage.data(), arImage.size(), aRecord);
  arImage.append(sImageTag, 8);
  arImage.append(reinterpret_cast<char const*>(&aRecord), 8);
  arImage.append(reinterpret_cast<char const*>(&check), 8);
}

// Tells the states apart by length first. If the header gives 100 deflated bytes, a file of header
// + 100 bytes is UNMARKED, one of header + 124 can be MARKED, and other lengths are DAMAGED.
// arBytes is shortened for MARKED alone; otherwise it keeps its bytes and arRecord stays -1.
ImageMark::State ImageMark::strip(std::string& arBytes, std::int64_t& arRecord) {
  arRecord = -1;
  std::size_t const header = ClusterImpl::HEADER_SIZE;
  std::uint32_t deflateSize = 0;
  // The deflated size sits at byte 4 of the header. It is not read from a file shorter than the
  // header, which the next test rejects.
  if (arBytes.size() >= header) std::memcpy(&deflateSize, arBytes.data() + 4, 4);
  // An image shorter than its header says was cut short.
  if (arBytes.size() < header || arBytes.size() < header + deflateSize) return DAMAGED;
  std::size_t const at = header + deflateSize;
  if (arBytes.size() == at) return UNMARKED;
  // Anything after a whole image is a mark: a cut or zeroed one is a write that did not complete,
  // never an image of the earlier format, which ends with the image.
  if (arBytes.size() != at + SIZE || 0 != std::memcmp(arBytes.data() + at, sImageTag, 8)) return DAMAGED;
  std::int64_t record = 0;
  std::uint64_t check = 0;
  std::memcpy(&record, arBytes.data() + at + 8, 8);
  std::memcpy(&check, arBytes.data() + at + 16, 8);
  // Covers the bytes before the mark, the same range that append hashed.
  if (check != sCheck(arBytes.data(), at, record)) return DAMAGED;
  arBytes.resize(at);
  arRecord = record;
  return MARKED;
}

// The object goes to disk byte for byte, so the order and sizes of its members are the file
// format. The reserved members get fixed values to keep the written bytes defined.
IndexFiles::Data::Data(ClusterCode const& arCode, std::int64_t aLatest)
    : mCodeFirst(arCode.getFirst()),
      mCodeSecond(arCode.getSecond()),
      mReserved1(0xFFFFFFFFu),
      mReserved2(0xFFFFFFFFu),
      mReserved3(-1),
      mLatest(aLatest),
      mReserved4(0xFFFFFFFFu),
      mReserved5(0xFFFFFFFFu) {}

// A missing or short index file gives false, while a file of sufficient size that cannot be read
// throws: the caller must not mistake a read error for a cluster without commits.
bool IndexFiles::load(ClusterCode const& arCode, Data& arData) {
  std::string const name = ClusterFileNames::getIndexFile(arCode);
  if (File::getFileSize(name, File::ON_ERROR_REPORT) < std::int64_t(DATA_SIZE)) return false;
  std::ifstream in(name, std::ios::in | std::ios::binary);
  // Read into a local, so arData keeps its old content when the read throws.
  Data read(arCode, 0);
  if (!in.read(reinterpret_cast<char*>(&read), DATA_SIZE)) {
    TESSERA_THROW(UpdateException, "Failed to read data for cluster =" << arCode << ".");
  }
  arData = read;
  return true;
}

// Overwrites the file in place and turns to create when that reports failure, so callers need not
// know whether the file exists.
void IndexFiles::save(ClusterCode const& arCode, Data const& arData) {
  std::string const name = ClusterFileNames::getIndexFile(arCode);
  if (Durable::overwriteFile(name, reinterpret_cast<char const*>(&arData), DATA_SIZE)) return;
  create(arCode, arData);
}

void IndexFiles::create(ClusterCode const& arCode, Data const& arData) {
  // Not emptied first: a kill leaves the old address or the new one. A new file cut short counts
  // as absent; the cluster's queue then finds its latest record in the stored change sets.
  if (!Durable::createFile(ClusterFileNames::getIndexFile(arCode), reinterpret_cast<char const*>(&arData),
                           DATA_SIZE)) {
    TESSERA_THROW(UpdateException, "Failed to save data for cluster=" << arCode << ".");
  }
}

// Goes by size and not by name, so that it agrees with load: a file cut short counts as absent in
// both.
bool IndexFiles::exists(ClusterCode const& arCode) {
  return File::getFileSize(ClusterFileNames::getIndexFile(arCode), File::ON_ERROR_REPORT) >= std::int64_t(DATA_SIZE);
}

// The file stays empty; its presence is the message.
void IndexFiles::markDeleted(ClusterCode const& arCode) {
  std::ofstream marker(ClusterFileNames::getDeletedFile(arCode), std::ios::out | std::ios::trunc | std::ios::binary);
  // Closed before the test, so that an error on closing shows in the stream's state too.
  marker.close();
  if (!marker) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Failed to create deleted file for cluster=" << arCode << ".");
  }
}

// Writes the raw bytes of the file format, not readable text.
std::ostream& operator<<(std::ostream& arStream, IndexFiles::Data const& arData) {
  return arStream.write(reinterpret_cast<char const*>(&arData), IndexFiles::DATA_SIZE);
}

UpdateStore::UpdateStore(tessera_cluster::ClusterSupport const& arSupport) : mrSupport(arSupport) {
  // The new folder's name is kept only once its parent is synced: the synced files in it need it.
  if (File::makeFolder(Constants::CLUSTER_FOLDER_HEAD)) {
    Durable::syncFolder(Durable::parentFolder(Constants::CLUSTER_FOLDER_HEAD));
  }
}

// False means that no image was found. A damaged image still gives true, with its bytes as read;
// who has to tell the two apart needs the state from loadClusterImage.
bool UpdateStore::loadClusterData(ClusterCode const& arCode, std::string& arBytes, LoadOptions aOptions) {
  std::int64_t record = -1;
  bool fromTail = false;
  return ImageMark::NONE != loadClusterImage(arCode, arBytes, aOptions, record, fromTail);
}

// Looks for the head data file, then the loaded image, then the tail data file, and takes the
// first that is not empty. arRecord is 0 or more just for a head image with a valid mark.
ImageMark::State UpdateStore::loadClusterImage(ClusterCode const& arCode, std::string& arBytes, LoadOptions aOptions,
                                               std::int64_t& arRecord, bool& arFromTail) {
  TESSERA_ASSERT_NAMED(ClusterCode::Null != arCode, "ClusterCode::Null != arClusterCode");
  arRecord = -1;
  arFromTail = false;
  std::string name = ClusterFileNames::getDataFile(arCode, false);
  std::int64_t size = File::getFileSize(name, File::ON_ERROR_REPORT);
  // TAIL_ONLY passes over the head data file but not the loaded image, which stands in for the
  // tail although it lies in the head folder.
  if (size <= 0 || TAIL_ONLY == aOptions) {
    name = ClusterFileNames::getLoadedFile(arCode);
    size = File::getFileSize(name, File::ON_ERROR_REPORT);
    if (size <= 0) {
      name = ClusterFileNames::getDataFile(arCode, true);
      size = File::getFileSize(name, File::ON_ERROR_REPORT);
    }
    if (size <= 0) return ImageMark::NONE;
    // Set for a loaded image as well, so its mark, if it had one, would be dropped below like that
    // of a tail image.
    arFromTail = true;
  }
  if (!sReadFile(name, size, arBytes)) {
    // Answering "no cluster" here would let the next save overwrite the stored one.
    TESSERA_THROW(UpdateException, "Failed to read cluster data. id=" << arCode << ".");
  }
  ImageMark::State const state = ImageMark::strip(arBytes, arRecord);
  // A damaged tail image is passed on as damaged; just a valid mark is reinterpreted.
  if (!arFromTail || ImageMark::MARKED != state) return state;
  // A tail folder that was the head folder of a stopped database: its marks name records of that
  // database's page space, not of this one.
  arRecord = -1;
  return ImageMark::UNMARKED;
}

tessera_cluster::ClusterI* UpdateStore::loadCluster(ClusterCode const& arCode, LoadOptions aOptions) const {
  std::string bytes;
  std::int64_t record = -1;
  bool fromTail = false;
  ImageMark::State const state = loadClusterImage(arCode, bytes, aOptions, record, fromTail);
  if (ImageMark::NONE == state) return nullptr;
  // Thrown and not answered with null, which callers read as "no such cluster".
  if (ImageMark::DAMAGED == state) {
    TESSERA_THROW(UpdateException, "Failed to decode cluster data. id=" << arCode << ". The "
                                                                        << (fromTail ? "tail" : "head")
                                                                        << " image is cut short or its mark damaged.");
  }
  // Wrapped so that the error names the cluster, which the decoder is not given.
  try {
    return ClusterImpl::decompress(mrSupport, bytes);
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_THROW(UpdateException, "Failed to decode cluster data. id=" << arCode << ". class " << e.getErrorClass()
                                                                        << " exception. " << e.what());
  }
}

// A negative aRecord writes the image without a mark; 0 is a record like others and gets one. The
// mark goes onto a copy, since arBytes belongs to the caller and must stay a bare image.
void UpdateStore::writeCluster(ClusterCode const& arCode, std::string const& arBytes, std::int64_t aRecord) {
  std::string marked;
  std::string const* bytes = &arBytes;
  if (aRecord >= 0) {
    marked.reserve(arBytes.size() + ImageMark::SIZE);
    marked = arBytes;
    ImageMark::append(marked, aRecord);
    bytes = &marked;
  }
  if (!Durable::replaceFile(ClusterFileNames::getDataFile(arCode, false), ClusterFileNames::getNewDataFile(arCode),
                            bytes->data(), bytes->size())) {
    TESSERA_THROW(UpdateException, "Failed to save cluster=" << arCode << ".");
  }
}

// With apBuffer the caller gets the compressed image, without the mark, and can reuse the buffer
// for the next save. apCluster must not be null.
void UpdateStore::saveCluster(tessera_cluster::ClusterI const* apCluster, std::string* apBuffer, std::int64_t aRecord) {
  std::string scratch;
  std::string& image = nullptr != apBuffer ? *apBuffer : scratch;
  ClusterImpl::compress(apCluster, image);
  writeCluster(apCluster->getClusterCode(), image, aRecord);
}

void UpdateStore::writeLoadedCluster(ClusterCode const& arCode, std::string const& arImage) {
  // Written and synced under a name of its own first: a kill or a power loss leaves the loaded
  // image whole or without its name.
  std::string const name = ClusterFileNames::getLoadedFile(arCode);
  std::string const temporary = sName(Constants::CLUSTER_FOLDER_HEAD, sNewLoadedPrefix, arCode);
  // The rename is tried after a complete write only; the short circuit keeps a partial file from
  // getting the loaded name.
  if (!Durable::createFile(temporary, arImage.data(), arImage.size()) ||
      0 != std::rename(temporary.c_str(), name.c_str())) {
    // Nothing reads it; a repeat of the load writes it anew.
    File::deleteFile(temporary, File::ON_ERROR_REPORT);
    TESSERA_THROW(UpdateException, "Failed to write loaded cluster=" << arCode << ".");
  }
  // Makes the new name lasting before the data file is derived from the image.
  Durable::syncFolder(Constants::CLUSTER_FOLDER_HEAD);
  completeLoadedCluster(arCode, arImage);
}

// Can be repeated after a stop at any of its steps, as it starts from the same image each time.
// The data file is marked with record 0, which is also what loadUpdateData answers for a cluster
// without an index file, so the two agree.
void UpdateStore::completeLoadedCluster(ClusterCode const& arCode, std::string const& arImage) {
  // An image that a kill left before its rename.
  File::deleteFile(sName(Constants::CLUSTER_FOLDER_HEAD, sNewLoadedPrefix, arCode), File::ON_ERROR_REPORT);
  // Once a commit of the cluster is stored, its index file exists and the data file follows the
  // change sets.
  if (IndexFiles::exists(arCode)) return;
  // Until then the image holds the loaded state and nothing more; synced too, so that the cluster
  // is listed after a power loss.
  writeCluster(arCode, arImage, 0);
  // The content is synced before the folder that names it.
  Durable::syncFile(ClusterFileNames::getDataFile(arCode, false));
  Durable::syncFolder(Constants::CLUSTER_FOLDER_HEAD);
}

// Moves leftovers away instead of deleting them. It must not run while a save is under way, whose
// temporary file has the same prefix and would be moved from under it.
void UpdateStore::setAsideNewDataFiles(std::vector<std::string> const& arOtherPrefixes) {
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, ClusterFileNames::NEW_DATA_PREFIX, names);
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, sNewLoadedPrefix, names);
  for (std::string const& prefix : arOtherPrefixes) File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, prefix, names);
  for (std::string const& name : names) {
    std::string const path = Constants::CLUSTER_FOLDER_HEAD + File::SEPARATOR + name;
    try {
      std::string const kept = tessera_utilities::SetAside::moveAside(Constants::CLUSTER_FOLDER_HEAD, name);
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_STARTUP,
                  "Set aside a file left under its temporary name. file=" << path << " now=" << kept);
    } catch (std::exception const& e) {
      // One file that cannot be moved does not keep the others from being handled.
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Failed to set aside a file left under its temporary name. file=" << path << " "
                                                                                             << e.what());
    }
  }
}

// Removes the head data file and nothing else. A later load then answers from the loaded image or
// the tail, if there is one.
void UpdateStore::deleteCluster(ClusterCode const& arCode) {
  File::deleteFile(ClusterFileNames::getDataFile(arCode, false), File::ON_ERROR_THROW);
}

void UpdateStore::saveClusterIndexData(IndexFiles::Data const& arData) {
  if (ClusterCode::Null == arData.getCode()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Null cluster to saveUpdateIndexData.");
    return;
  }
  IndexFiles::save(arData.getCode(), arData);
}

// Gives 0 when there is no latest record to go by: for the null code, for an absent or short file,
// and for a file of another cluster. A failing read throws out of load.
std::int64_t UpdateStore::loadUpdateData(ClusterCode const& arCode) {
  IndexFiles::Data data(ClusterCode::Null, 0);
  if (ClusterCode::Null == arCode || !IndexFiles::load(arCode, data)) return 0;
  // The address in such a file would lead to another cluster's change sets, so it is not used.
  if (arCode != data.getCode()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Cluster=" << arCode << " index file names another cluster=" << data.getCode() << ".");
    return 0;
  }
  return data.mLatest;
}

// Reads just the header and the last bytes, which spares loading the image. The check is therefore
// not compared; strip does that when the image is loaded. -1 stands for no mark.
std::int64_t UpdateStore::readMarkedRecord(ClusterCode const& arCode) {
  std::string const name = ClusterFileNames::getDataFile(arCode, false);
  std::int64_t const size = File::getFileSize(name, File::ON_ERROR_REPORT);
  // Keeps the seek below from landing before the start of the file or inside the header.
  if (size < std::int64_t(ClusterImpl::HEADER_SIZE + ImageMark::SIZE)) return -1;
  std::ifstream in(name, std::ios::in | std::ios::binary);
  char header[ClusterImpl::HEADER_SIZE];
  char mark[ImageMark::SIZE];
  if (!in.read(header, sizeof(header)) || !in.seekg(size - std::int64_t(ImageMark::SIZE)) ||
      !in.read(mark, sizeof(mark))) {
    return -1;
  }
  std::uint32_t deflateSize = 0;
  std::memcpy(&deflateSize, header + 4, 4);
  // The length has to match exactly, or the last bytes might be image data that happens to look
  // like a mark. The sum is formed in 64 bits, so that a huge size in the header cannot wrap
  // around.
  if (std::uint64_t(size) != ClusterImpl::HEADER_SIZE + std::uint64_t(deflateSize) + ImageMark::SIZE ||
      0 != std::memcmp(mark, sImageTag, 8)) {
    return -1;
  }
  std::int64_t record = -1;
  std::memcpy(&record, mark + 8, 8);
  return record;
}

// Goes by existence alone: an empty or short file counts here, unlike in IndexFiles::exists.
bool UpdateStore::hasHeadFiles(ClusterCode const& arCode) {
  for (std::string const& name : {ClusterFileNames::getIndexFile(arCode), ClusterFileNames::getDataFile(arCode, false),
                                  ClusterFileNames::getDeletedFile(arCode), ClusterFileNames::getLoadedFile(arCode)}) {
    if (File::exists(name, File::ON_ERROR_REPORT)) return true;
  }
  return false;
}

// Whatever follows the code, such as the suffix, is not looked at.
bool UpdateStore::parseCode(std::string const& arName, std::string const& arPrefix, ClusterCode& arCode) {
  if (0 != arName.compare(0, arPrefix.size(), arPrefix)) return false;
  std::istringstream in(arName.substr(arPrefix.size()));
  return static_cast<bool>(in >> arCode);
}

void UpdateStore::getClusters(std::vector<std::string>& arNames) {
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, ClusterFileNames::DATA_PREFIX, names);
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_TAIL, ClusterFileNames::DATA_PREFIX, names);
  // A cluster that has a data file in both folders appears once. The order is that of the names as
  // text, which also makes a limited listing repeatable.
  std::set<std::string> const sorted(names.begin(), names.end());
  arNames.assign(sorted.begin(), sorted.end());
}

void UpdateStore::printClusters(std::ostream& arStream) {
  std::vector<std::string> names;
  getClusters(names);
  printClusters(names, arStream);
}

void UpdateStore::printClusters(std::vector<std::string> const& arNames, std::ostream& arStream) {
  for (std::string const& name : arNames) {
    ClusterCode code;
    if (!sParseCode(name, code)) arStream << "Failed to parse cluster identifer." << std::endl;
    arStream << "cluster: " << code << std::endl;
  }
  arStream << "Number of cluster is " << arNames.size() << std::endl;
}

// Reads the folders anew on each call; the overload that takes names works on a list the caller
// already has.
std::int32_t UpdateStore::listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                                       std::vector<std::int64_t>& arSecond) {
  std::vector<std::string> names;
  getClusters(names);
  return listClusters(names, aMaximum, arFirst, arSecond);
}

std::int32_t UpdateStore::listClusters(std::vector<std::string> const& arNames, std::int32_t aMaximum,
                                       std::vector<std::int64_t>& arFirst, std::vector<std::int64_t>& arSecond) {
  std::vector<std::string> const& names = arNames;
  std::int32_t const total = static_cast<std::int32_t>(names.size());
  // A maximum of 0 or less means no limit. With 10 names, a maximum of 4 fills 4 entries and 0 or
  // 25 fills 10; the return value is 10 each time, which lets the caller see that the list was
  // cut.
  std::int32_t const count = aMaximum > 0 && aMaximum < total ? aMaximum : total;
  arFirst.resize(std::size_t(count));
  arSecond.resize(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) {
    ClusterCode code;
    if (!sParseCode(names[std::size_t(i)], code)) {
      // The output vectors already have their final size at this point and are filled up to the
      // failing name, so they are of no use after the exception.
      TESSERA_THROW(CallException, "Failed to parse cluster identifer.");
    }
    arFirst[std::size_t(i)] = code.getFirst();
    arSecond[std::size_t(i)] = code.getSecond();
  }
  return total;
}

}  // namespace local_management
