# The Ansible collection torvane.boot of ansible/: `ansible-galaxy collection
# build` makes build/torvane-boot-<version>.tar.gz, and the tree that
# `ansible-galaxy collection install` makes of it goes under the system
# collections path, where ansible finds it (the .deb installs it there).

# The fleet examples (an inventory, the playbooks, parallel.sh), beside the
# other documents. Folders 0755 and files 0644, parallel.sh 0755, whatever
# the modes of the tree they come from.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        DIRECTORY_PERMISSIONS ${TORVANE_MODE_755} FILE_PERMISSIONS ${TORVANE_MODE_644}
        PATTERN "*.sh" PERMISSIONS ${TORVANE_MODE_755})

# Looked for at each configure while it is missing: `cmake BUILD` once
# ansible-core is installed finds it (the Makefile configures again whenever
# packages were installed).
find_program(ANSIBLE_GALAXY ansible-galaxy)
if(NOT ANSIBLE_GALAXY)
  # torvane builds without it: the collection is then left out of the build
  # and of the install, and asking for it fails with what to do.
  set(ABSENT "ansible-galaxy was not found when ${CMAKE_BINARY_DIR} was configured, so the Ansible collection is \
neither built nor installed. For it: apt-get install ansible-core, then cmake ${CMAKE_BINARY_DIR}")
  message(STATUS "${ABSENT}")
  add_custom_target(ansible_collection COMMAND ${CMAKE_COMMAND} -E echo "${ABSENT}" COMMAND ${CMAKE_COMMAND} -E false
                    VERBATIM)
  return()
endif()

set(COLLECTION_SOURCE ${PROJECT_SOURCE_DIR}/ansible)
file(STRINGS ${COLLECTION_SOURCE}/galaxy.yml COLLECTION_VERSION REGEX "^version:")
if(NOT COLLECTION_VERSION STREQUAL "version: ${PROJECT_VERSION}")
  message(FATAL_ERROR "ansible/galaxy.yml has '${COLLECTION_VERSION}'; the project's version is ${PROJECT_VERSION}")
endif()
# Its author is the package's maintainer (CMakeLists.txt).
file(STRINGS ${COLLECTION_SOURCE}/galaxy.yml COLLECTION_AUTHORS REGEX "^  - .*@")
if(NOT COLLECTION_AUTHORS STREQUAL "  - ${TORVANE_MAINTAINER}")
  message(FATAL_ERROR "ansible/galaxy.yml names '${COLLECTION_AUTHORS}' as its author; the maintainer is ${TORVANE_MAINTAINER}")
endif()

set(ANSIBLE_COLLECTION_TARBALL ${CMAKE_BINARY_DIR}/torvane-boot-${PROJECT_VERSION}.tar.gz)
set(ANSIBLE_COLLECTIONS_DIR ${CMAKE_BINARY_DIR}/ansible-collections)
file(GLOB_RECURSE COLLECTION_FILES CONFIGURE_DEPENDS ${COLLECTION_SOURCE}/*)
list(FILTER COLLECTION_FILES EXCLUDE REGEX "/(__pycache__|tests/output)/")
add_custom_command(
  OUTPUT ${ANSIBLE_COLLECTION_TARBALL}
  COMMAND ${ANSIBLE_GALAXY} collection build --force --output-path ${CMAKE_BINARY_DIR} ${COLLECTION_SOURCE}
  COMMAND rm -rf ${ANSIBLE_COLLECTIONS_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ANSIBLE_COLLECTIONS_PATH=${ANSIBLE_COLLECTIONS_DIR}
          ${ANSIBLE_GALAXY} collection install --force -p ${ANSIBLE_COLLECTIONS_DIR} ${ANSIBLE_COLLECTION_TARBALL}
  DEPENDS ${COLLECTION_FILES}
  COMMENT "Building the Ansible collection torvane.boot"
  VERBATIM)
add_custom_target(ansible_collection ALL DEPENDS ${ANSIBLE_COLLECTION_TARBALL})

install(DIRECTORY ${ANSIBLE_COLLECTIONS_DIR}/ansible_collections
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections
        DIRECTORY_PERMISSIONS ${TORVANE_MODE_755} FILE_PERMISSIONS ${TORVANE_MODE_644})
# lintian's override for the modules' first line is the Debian package's
# alone (cmake/Packaging.cmake): `make install` leaves it out.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/torvane.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME torvane COMPONENT package_only EXCLUDE_FROM_ALL)
