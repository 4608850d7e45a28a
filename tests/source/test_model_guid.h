// GUID of the hand-written test model unit.
#ifndef TESTS_SOURCE_TEST_MODEL_GUID_H
#define TESTS_SOURCE_TEST_MODEL_GUID_H
#define TEST_MODEL_GUID "{8c4e810f-3df3-4a00-8276-176fa3c9f000}"
#endif
