# The person-segmentation model: MediaPipe's selfie segmentation (general
# model) from the npm package that scripts/setup fetched and checked, converted
# here to ONNX by our own converter. Nothing is fetched at build or run time.

set(TESSIVANE_SELFIE_SEGMENTATION_VERSION 0.1.1675465747)
if(DEFINED ENV{TESSIVANE_CACHE})
  set(cache_default "$ENV{TESSIVANE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(cache_default "$ENV{XDG_CACHE_HOME}/tessivane")
else()
  set(cache_default "$ENV{HOME}/.cache/tessivane")
endif()
set(TESSIVANE_CACHE_DIR "${cache_default}" CACHE PATH "Where scripts/setup keeps downloaded packages")
set(TESSIVANE_SELFIE_SEGMENTATION_TARBALL
  "${TESSIVANE_CACHE_DIR}/npm/mediapipe-selfie_segmentation-${TESSIVANE_SELFIE_SEGMENTATION_VERSION}.tgz")
if(NOT EXISTS "${TESSIVANE_SELFIE_SEGMENTATION_TARBALL}")
  message(FATAL_ERROR "The person-segmentation model package is missing: ${TESSIVANE_SELFIE_SEGMENTATION_TARBALL}. Run scripts/setup.")
endif()

# Debian's interpreter, which has python3-onnx and python3-flatbuffers.
find_program(TESSIVANE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(TESSIVANE_PERSON_SEGMENTATION_MODEL ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/person_segmentation.onnx)
add_custom_command(
  OUTPUT ${TESSIVANE_PERSON_SEGMENTATION_MODEL}
  COMMAND ${TESSIVANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/model/tflite_to_onnx.py
          ${TESSIVANE_SELFIE_SEGMENTATION_TARBALL}:package/selfie_segmentation.tflite
          ${TESSIVANE_PERSON_SEGMENTATION_MODEL}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/model/tflite_to_onnx.py ${TESSIVANE_SELFIE_SEGMENTATION_TARBALL}
  COMMENT "Converting the person-segmentation model to ONNX"
  VERBATIM)
add_custom_target(person_segmentation_model DEPENDS ${TESSIVANE_PERSON_SEGMENTATION_MODEL})

# Photos for the tests: scikit-image's sample data (Debian's python3-skimage):
# astronaut.png (Eileen Collins, NASA, public domain) and rocket.jpg
# (a Falcon 9 launch at dusk, SpaceX, public domain).
set(TESSIVANE_PHOTO_DIR /usr/lib/python3/dist-packages/skimage/data CACHE PATH "Sample photos")
