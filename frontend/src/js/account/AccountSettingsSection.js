// Section « Compte » du panneau des paramètres : le compte y inscrit l'état de la session, la
// déconnexion et le texte de ses refus ; le panneau en tient la ligne de déconnexion.
import { registerSettingsSection } from '../ui/SettingsManager.js';
import { accountErrorText, getAccountStatus, signOut } from './AccountManager.js';

export function registerAccountSettingsSection() {
  registerSettingsSection('account', {
    getStatus: () => getAccountStatus(),
    signOut: () => signOut(),
    errorText: (err) => accountErrorText(err),
  });
}
