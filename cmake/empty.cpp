// Placeholder so that an engine directory without sources still builds.
namespace velquist_empty_translation_unit {}
