// The runner with the module loaded and nothing playing, for a baseline.
requireNativeModule('RiviRirezAzorozOzoz');
setTimeout(() => __exit(0), 500);
